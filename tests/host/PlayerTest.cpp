// The MIDI file player of the concrete host: files follow the instrument, and a file that
// cannot be read replaces the one before all the same.
#include <unistd.h>

#include <functional>

#include "HostFixture.h"

namespace hosttest {
namespace {

// Loads MIDI files made on the spot into the host and checks that the sequence's tracks, the
// player and the audio graph agree afterwards. The helpers turn a path into the FSRef the host
// takes, read back the graph node each track plays to, and turn a thrown status into a value to
// compare. A path needs an existing file when its FSRef is made, so the test of a missing file
// deletes it only after that.
FSRef RefFor(const std::string& path) {
  FSRef ref{};
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  return ref;
}

// Gives one entry per track, in track order. The node is preset to 0, so a track without a
// destination still shows up in the result instead of shortening it.
std::vector<AUNode> TrackDestinations(MusicSequence sequence) {
  std::vector<AUNode> nodes;
  UInt32 count = 0;
  MusicSequenceGetTrackCount(sequence, &count);
  for (UInt32 i = 0; i < count; ++i) {
    MusicTrack track = nullptr;
    MusicSequenceGetIndTrack(sequence, i, &track);
    AUNode node = 0;
    MusicTrackGetDestNode(track, &node);
    nodes.push_back(node);
  }
  return nodes;
}

// Gives 0 when nothing is thrown. A handler for long matches a thrown long and no other type: an
// int or a HostError would pass through and fail the test.
long StatusThrownBy(const std::function<void()>& call) {
  try {
    call();
  } catch (long status) {
    return status;
  }
  return 0;
}

class PlayerTest : public HostTest {
 protected:
  testsupport::TempDir mFiles;
};

TEST_F(PlayerTest, ComponentTypesSearched) {
  ProbeHost* host = StartHost();
  EXPECT_EQ(host->GetNumComponentTypes(), 1);
  // The index is not held against the count of 1: negative and far too large ones get the same
  // answer.
  for (SInt32 index : {0, 1, -1, 100}) EXPECT_EQ(host->GetComponentType(index), 'aumu');
}

TEST_F(PlayerTest, EveryTrackFollowsTheInstrumentThroughAChange) {
  ProbeHost* host = StartHost();
  host->OpenFile(RefFor(mFiles.WriteFile("three.mid", MakeSMF(3))));
  ASSERT_NE(host->Sequence(), nullptr);
  EXPECT_EQ(TrackDestinations(host->Sequence()), std::vector<AUNode>(3, host->Instrument().UnitNode()));
  EXPECT_TRUE(host->HasPlayer());
  EXPECT_FALSE(host->IsPlaying());
  EXPECT_TRUE(host->HasLoadedFile());

  AUNode before = host->Instrument().UnitNode();
  // The command returns false although it does change the instrument, so the new node number is
  // what proves the change.
  ASSERT_FALSE(host->HandleCommand(1512));
  ASSERT_NE(host->Instrument().UnitNode(), before);
  // Tracks left on the old node would point at one that is no longer the instrument's.
  EXPECT_EQ(TrackDestinations(host->Sequence()), std::vector<AUNode>(3, host->Instrument().UnitNode()));
  Boolean running = false;
  AUGraphIsRunning(host->Instrument().Graph(), &running);
  EXPECT_TRUE(running);
}

TEST_F(PlayerTest, ASecondFileReplacesTheFirstAlsoWhenItCannotBeRead) {
  ProbeHost* host = StartHost();
  host->OpenFile(RefFor(mFiles.WriteFile("good.mid", MakeSMF(2))));
  ASSERT_EQ(host->StartPlayer(), noErr);
  EXPECT_TRUE(host->IsPlaying());
  // Taken after playback has started, so that only resets made by the second load count.
  int resets = ComponentCounter(kComponentsA, "TestComponentResets");

  // Thirty bytes keep the 14-byte header chunk of a standard MIDI file and break off in what
  // follows, so the file fails while its tracks are read.
  std::string damaged = MakeSMF(2).substr(0, 30);
  long status = StatusThrownBy([&] { host->OpenFile(RefFor(mFiles.WriteFile("bad.mid", damaged))); });
  EXPECT_EQ(status, kAudioToolboxErr_InvalidFile);
  EXPECT_FALSE(host->IsPlaying()) << "the player was stopped before the file was read";
  EXPECT_FALSE(host->HasLoadedFile());
  // A sequence that is not null does not mean that a file is loaded; HasLoadedFile() tells the two
  // apart.
  ASSERT_NE(host->Sequence(), nullptr) << "the new, empty sequence";
  EXPECT_TRUE(TrackDestinations(host->Sequence()).empty());
  EXPECT_GT(ComponentCounter(kComponentsA, "TestComponentResets"), resets) << "sounding notes were cleared";
  // Preset to true, so that a query that sets nothing cannot pass for a stopped graph.
  Boolean running = true;
  AUGraphIsRunning(host->Instrument().Graph(), &running);
  EXPECT_FALSE(running) << "a failed load leaves the graph stopped";

  // The next change of instrument starts the graph again and routes the empty sequence.
  ASSERT_TRUE(host->ReselectUnit());
  AUGraphIsRunning(host->Instrument().Graph(), &running);
  EXPECT_TRUE(running);
}

TEST_F(PlayerTest, AFileThatIsGoneThrowsFileNotFound) {
  ProbeHost* host = StartHost();
  std::string path = mFiles.WriteFile("gone.mid", MakeSMF(1));
  FSRef ref = RefFor(path);
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(StatusThrownBy([&] { host->OpenFile(ref); }), -43);
  // No sequence is made for a file that cannot be found, unlike the damaged file above, which
  // leaves an empty one.
  EXPECT_EQ(host->Sequence(), nullptr);
}

TEST_F(PlayerTest, PlayAndStopCommandsDriveThePlayerAndItsMenuItems) {
  ProbeHost* host = StartHost();
  host->UpdatePlayerMenuItems();
  // True means that the command was handled, not that anything plays.
  EXPECT_TRUE(host->HandleCommand('play'));
  EXPECT_FALSE(host->IsPlaying()) << "nothing loaded";

  host->FileChosen(RefFor(mFiles.WriteFile("long.mid", MakeSMF(4))));
  host->UpdatePlayerMenuItems();
  MenuItemIndex play = 0, stop = 0;
  MenuRef playMenu = nullptr;
  // Looks through menus 1 to 9 for the one with the play item and takes stop from the same menu.
  // If none has it, play stays 0 and the item checks below are skipped.
  for (MenuID id = 1; id < 10 && play == 0; ++id) {
    play = ItemWithCommand(id, 'play');
    stop = ItemWithCommand(id, 'stop');
    playMenu = GetMenuHandle(id);
  }
  if (play != 0) {
    EXPECT_TRUE(IsMenuItemEnabled(playMenu, play));
    EXPECT_FALSE(IsMenuItemEnabled(playMenu, stop));
  }
  // From here on the test no longer calls UpdatePlayerMenuItems: the play and stop commands have
  // to bring the items up to date themselves.
  EXPECT_TRUE(host->HandleCommand('play'));
  EXPECT_TRUE(host->IsPlaying());
  if (play != 0) {
    EXPECT_FALSE(IsMenuItemEnabled(playMenu, play));
    EXPECT_TRUE(IsMenuItemEnabled(playMenu, stop));
  }
  EXPECT_TRUE(host->HandleCommand('stop'));
  EXPECT_FALSE(host->IsPlaying());
  if (play != 0) {
    EXPECT_TRUE(IsMenuItemEnabled(playMenu, play));
    EXPECT_FALSE(IsMenuItemEnabled(playMenu, stop));
  }
}

TEST_F(PlayerTest, TheMIDIFilesCommandOpensOneWindow) {
  ProbeHost* host = StartHost();
  // The count is compared with this one, because the host already has windows of its own.
  UInt32 windows = TBCountLiveWindows();
  EXPECT_TRUE(host->HandleCommand('mfls'));
  EXPECT_EQ(TBCountLiveWindows(), windows + 1);
  EXPECT_TRUE(host->HandleCommand('mfls'));
  EXPECT_EQ(TBCountLiveWindows(), windows + 1) << "brought to the front, not made again";
}

}  // namespace
}  // namespace hosttest
