// The sequence, track, iterator and player calls: handles, errors and file loading.
#include <gtest/gtest.h>

#include <climits>

#include <unistd.h>

#include <string>

#include "music/MusicTestSupport.h"
#include "support/TempDir.h"
#include "toolbox/AUGraph.h"

using namespace musictest;

namespace {

// Checks what the sequence, track, iterator and player calls return for good and bad input, mostly
// by exact error code. Most tests build a file in memory with OneNote, load it through a Sequence
// and then work on the raw handles taken from it. OneNote is the smallest useful song: key 60 goes
// on at tick 0 and off at tick 96 with 96 ticks to the beat, so it loads as one track with a
// single one-beat note. The file tests write such bytes to a temporary directory and load them
// through an FSSpec. Handles made directly are disposed by the test itself.
Bytes OneNote() {
  TrackWriter t;
  t.Event(0, {0x90, 60, 100}).Event(96, {0x80, 60, 0}).End();
  return Smf(0, 96, {t});
}

// Each call gets a handle that is null, already disposed or of the other kind, and has to answer
// with an error code instead of following the pointer. The disposed sequence and the player are
// set up first with ASSERT, since the later expectations mean nothing without them.
TEST(MusicSequenceTest, BadHandlesAreRefused) {
  Sequence s;  // made first, so that it cannot take the disposed one's address
  MusicPlayer player = nullptr;
  ASSERT_EQ(NewMusicPlayer(&player), noErr);
  MusicSequence disposed = nullptr;
  ASSERT_EQ(NewMusicSequence(&disposed), noErr);
  ASSERT_EQ(DisposeMusicSequence(disposed), noErr);
  UInt32 count = 0;
  MusicTrack track = nullptr;
  EXPECT_EQ(MusicSequenceGetTrackCount(nullptr, &count), paramErr);
  EXPECT_EQ(MusicSequenceGetTrackCount(disposed, &count), paramErr);
  // A second dispose has to be refused too, so a disposed handle must still be recognised as such.
  EXPECT_EQ(DisposeMusicSequence(disposed), paramErr);
  // A player handle where a sequence belongs, and the other way round.
  EXPECT_EQ(MusicSequenceGetTrackCount(reinterpret_cast<MusicSequence>(player), &count), paramErr);
  // The inner cast takes the raw handle out of the wrapper; only that handle can be reinterpreted
  // as a player.
  EXPECT_EQ(MusicPlayerStart(reinterpret_cast<MusicPlayer>(static_cast<MusicSequence>(s))), paramErr);
  // The sequence handle is good here but nothing was loaded, so index 0 is already out of range
  // and gives an index error, not paramErr.
  EXPECT_EQ(MusicSequenceGetIndTrack(s, 0, &track), kAudioToolboxErr_TrackIndexError);
  EXPECT_EQ(MusicPlayerSetSequence(nullptr, s), paramErr);
  EXPECT_EQ(MusicPlayerSetSequence(player, disposed), paramErr);
  EXPECT_EQ(NewMusicSequence(nullptr), paramErr);
  EXPECT_EQ(NewMusicPlayer(nullptr), paramErr);
  EXPECT_EQ(DisposeMusicPlayer(player), noErr);
  EXPECT_EQ(DisposeMusicPlayer(player), paramErr);
}

// Loading into a sequence that has tracks drops them, so handles from before the load go stale.
// The file shrinks from three tracks to one, and the handle kept is the one for index 2, which has
// no counterpart afterwards.
TEST(MusicSequenceTest, ReloadingReplacesTheTracksAndRefusesTheOldOnes) {
  Sequence s;
  TrackWriter t;
  t.End();
  ASSERT_EQ(s.Load(Smf(1, 96, {t, t, t})), noErr);
  ASSERT_EQ(s.TrackCount(), 3u);
  MusicTrack old = s.Track(2);
  MusicEventIterator iterator = nullptr;
  ASSERT_EQ(NewMusicEventIterator(old, &iterator), noErr);
  ASSERT_EQ(s.Load(OneNote()), noErr);
  EXPECT_EQ(s.TrackCount(), 1u);
  AUNode node = 0;
  EXPECT_EQ(MusicTrackGetDestNode(old, &node), paramErr);
  // Starts as 1, as the call is expected to fail; the error code is what counts, not this value.
  Boolean has = 1;
  // An iterator whose track has gone reports TrackNotFound, while the stale track handle itself
  // gives paramErr. The iterator is still a live object and must be disposed as usual.
  EXPECT_EQ(MusicEventIteratorHasCurrentEvent(iterator, &has), kAudioToolboxErr_TrackNotFound);
  EXPECT_EQ(DisposeMusicEventIterator(iterator), noErr);
}

// A new iterator stands on the first event, and one step past the last event is allowed. OneNote
// holds one event, because the note-off is folded into the note and the end of track is not an
// event, so the first step already leaves the track.
TEST(MusicSequenceTest, IteratorStopsAtTheEndOfItsTrack) {
  Sequence s;
  ASSERT_EQ(s.Load(OneNote()), noErr);
  MusicEventIterator iterator = nullptr;
  ASSERT_EQ(NewMusicEventIterator(s.Track(0), &iterator), noErr);
  MusicTimeStamp time = -1;
  MusicEventType type = 0;
  ASSERT_EQ(MusicEventIteratorGetEventInfo(iterator, &time, &type, nullptr, nullptr), noErr);
  EXPECT_EQ(type, kMusicEventType_MIDINoteMessage);
  ASSERT_EQ(MusicEventIteratorNextEvent(iterator), noErr);
  Boolean has = 1;
  ASSERT_EQ(MusicEventIteratorHasCurrentEvent(iterator, &has), noErr);
  EXPECT_FALSE(has);
  // From the position past the end, a further step and a read both fail with EndOfTrack, so a loop
  // must test HasCurrentEvent before it reads.
  EXPECT_EQ(MusicEventIteratorNextEvent(iterator), kAudioToolboxErr_EndOfTrack);
  EXPECT_EQ(MusicEventIteratorGetEventInfo(iterator, &time, &type, nullptr, nullptr), kAudioToolboxErr_EndOfTrack);
  DisposeMusicEventIterator(iterator);
}

// A track's destination is a node of the graph set on its sequence, so the order is graph, node,
// MusicSequenceSetAUGraph, then MusicTrackSetDestNode. The test tries each step too early or with
// a wrong node before it does it properly.
TEST(MusicSequenceTest, TrackDestinationsNeedTheSequencesGraphAndANodeOfIt) {
  Sequence s;
  ASSERT_EQ(s.Load(OneNote()), noErr);
  MusicTrack track = s.Track(0);
  AUNode node = 0;
  EXPECT_EQ(MusicTrackGetDestNode(track, &node), kAudioToolboxErr_IllegalTrackDestination);
  EXPECT_EQ(MusicTrackSetDestNode(track, 1), kAudioToolboxErr_IllegalTrackDestination);  // no graph yet
  AUGraph graph = nullptr;
  ASSERT_EQ(NewAUGraph(&graph), noErr);
  const ComponentDescription output{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0,
                                    0};
  AUNode outputNode = 0;
  ASSERT_EQ(AUGraphNewNode(graph, &output, 0, nullptr, &outputNode), noErr);
  ASSERT_EQ(MusicSequenceSetAUGraph(s, graph), noErr);
  AUGraph got = nullptr;
  ASSERT_EQ(MusicSequenceGetAUGraph(s, &got), noErr);
  EXPECT_EQ(got, graph);
  // With a graph set, an unknown node gives the graph's own error, unlike the track error returned
  // while there was no graph. The graph has one node, so its number plus 100 names none.
  EXPECT_EQ(MusicTrackSetDestNode(track, outputNode + 100), kAUGraphErr_NodeNotFound);
  // The tempo track takes no destination, even when the node is valid.
  EXPECT_EQ(MusicTrackSetDestNode(s.TempoTrack(), outputNode), kAudioToolboxErr_IllegalTrackDestination);
  ASSERT_EQ(MusicTrackSetDestNode(track, outputNode), noErr);
  ASSERT_EQ(MusicTrackGetDestNode(track, &node), noErr);
  EXPECT_EQ(node, outputNode);
  // Takes the graph off the sequence before disposing it, so that the sequence, which outlives
  // this line, isn't left with a disposed graph.
  ASSERT_EQ(MusicSequenceSetAUGraph(s, nullptr), noErr);
  DisposeAUGraph(graph);
}

// The deep path has to go through both FSMakeFSSpecFromPath and the load. The ASSERT_GT guards the
// premise: with a path of PATH_MAX or less the test would pass without exercising anything
// special.
TEST(MusicSequenceTest, LoadsAFileWhosePathIsLongerThanTheKernelTakesInOneCall) {
  testsupport::TempDir dir;
  const Bytes bytes = OneNote();
  const std::string path = dir.WriteDeepFile("deep song.mid", std::string(bytes.begin(), bytes.end()));
  ASSERT_GT(path.size(), static_cast<size_t>(PATH_MAX));
  FSSpec spec{};
  ASSERT_EQ(FSMakeFSSpecFromPath(reinterpret_cast<const UInt8*>(path.c_str()), &spec), noErr);
  Sequence s;
  ASSERT_EQ(MusicSequenceLoadSMF(s, &spec), noErr);
  EXPECT_EQ(s.TrackCount(), 1u);
}

// Covers loading from disk: a RIFF-wrapped file, a damaged one, a missing one and a null spec. All
// go into the same sequence, so the failures also show that the tracks loaded first survive.
TEST(MusicSequenceTest, LoadsAFileThroughItsSpec) {
  testsupport::TempDir dir;
  const Bytes bytes = Rmid(OneNote());
  const std::string path = dir.WriteFile("song.rmi", std::string(bytes.begin(), bytes.end()));
  FSSpec spec{};
  ASSERT_EQ(FSMakeFSSpecFromPath(reinterpret_cast<const UInt8*>(path.c_str()), &spec), noErr);
  Sequence s;
  ASSERT_EQ(MusicSequenceLoadSMF(s, &spec), noErr);
  ASSERT_EQ(s.TrackCount(), 1u);
  EXPECT_EQ(EventsOfType(s.Track(0), kMusicEventType_MIDINoteMessage).size(), 1u);

  const std::string damaged = dir.WriteFile("damaged.mid", "MThd\0\0\0\6\0");
  ASSERT_EQ(FSMakeFSSpecFromPath(reinterpret_cast<const UInt8*>(damaged.c_str()), &spec), noErr);
  EXPECT_EQ(MusicSequenceLoadSMF(s, &spec), kAudioToolboxErr_InvalidFile);
  // The spec was made while the file existed, so the missing file is noticed only by the load, as
  // fnfErr.
  ASSERT_EQ(unlink(damaged.c_str()), 0);
  EXPECT_EQ(MusicSequenceLoadSMF(s, &spec), fnfErr);
  EXPECT_EQ(s.TrackCount(), 1u);
  EXPECT_EQ(MusicSequenceLoadSMF(s, nullptr), paramErr);
}

// Follows a player from empty to holding a sequence that has no graph. Having no sequence stops
// both preroll and start; having no graph stops only start, with a different error. A failed start
// must leave the player not playing.
TEST(BareMusicPlayerTest, WithoutASequenceOrGraphItCannotStart) {
  MusicPlayer player = nullptr;
  ASSERT_EQ(NewMusicPlayer(&player), noErr);
  EXPECT_EQ(MusicPlayerStart(player), kAudioToolboxErr_NoSequence);
  EXPECT_EQ(MusicPlayerPreroll(player), kAudioToolboxErr_NoSequence);
  Boolean playing = 1;
  ASSERT_EQ(MusicPlayerIsPlaying(player, &playing), noErr);
  EXPECT_FALSE(playing);
  Sequence s;
  ASSERT_EQ(s.Load(OneNote()), noErr);
  ASSERT_EQ(MusicPlayerSetSequence(player, s), noErr);
  MusicSequence held = nullptr;
  ASSERT_EQ(MusicPlayerGetSequence(player, &held), noErr);
  EXPECT_EQ(held, static_cast<MusicSequence>(s));
  EXPECT_EQ(MusicPlayerPreroll(player), noErr);
  EXPECT_EQ(MusicPlayerStart(player), kAudioToolboxErr_InvalidPlayerState);
  ASSERT_EQ(MusicPlayerIsPlaying(player, &playing), noErr);
  EXPECT_FALSE(playing);
  // Stopping a player that never started is not an error, and the time can be set and read back
  // while it stands still.
  EXPECT_EQ(MusicPlayerStop(player), noErr);
  ASSERT_EQ(MusicPlayerSetTime(player, 3.5), noErr);
  MusicTimeStamp now = 0;
  ASSERT_EQ(MusicPlayerGetTime(player, &now), noErr);
  EXPECT_DOUBLE_EQ(now, 3.5);
  // The player goes first; the sequence it holds is destroyed only at the end of the scope.
  DisposeMusicPlayer(player);
}

}  // namespace
