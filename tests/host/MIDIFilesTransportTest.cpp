// The "MIDI Files" window's own transport, pressed as a user presses it: a row clicked loads its
// file, Play plays, Pause keeps the place, the slider dragged seeks, Stop goes back to the
// start; a file that is no MIDI file is refused when added; the file loaded last comes back.
#include <cmath>

#include "HostFixture.h"
#include "chooser/MIDIFileChooser.h"
#include "chooser/MIDIFilesWindow.h"
#include "support/FileList.h"
#include "toolbox/testing/TestingDataBrowser.h"

namespace hosttest {
namespace {

using testsupport::RowTexts;

// One note held for eight beats: four seconds at the file's 120 BPM.
std::string EightBeatFile() {
  // The lengths are given because the strings hold zero bytes, which would end a plain C string.
  // The first event is note 60 on at velocity 100. Its note off waits 86 00, a variable-length
  // number: 6 * 128 + 0 = 768 ticks. The last four bytes end the track.
  std::string events =
      std::string("\x00\x90\x3C\x64", 4) + std::string("\x86\x00\x80\x3C\x00", 5) + std::string("\x00\xFF\x2F\x00", 4);
  // Format 0, one track, 96 ticks (hex 60) to the beat, so 768 ticks make the eight beats. No
  // tempo event is written; a MIDI file without one runs at 120 BPM.
  std::string file = std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14) + "MTrk";
  // The track length goes in high byte first and counts the events alone: 4 + 5 + 4 = 13 gives 00
  // 00 00 0D.
  for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>((events.size() >> shift) & 0xFF);
  return file + events;
}

class MIDIFilesTransportTest : public HostTest {
 protected:
  // A test may end without a window, and deleting a null pointer does nothing.
  void TearDown() override {
    delete MIDIFilesWindow::Current();
    testsupport::RunEventLoopBriefly();
  }
  // A failed command is only recorded here, so each caller asserts that the window is not null
  // before using it.
  MIDIFilesWindow* OpenWindow(ProbeHost* host) {
    EXPECT_TRUE(host->HandleCommand('mfls'));
    return MIDIFilesWindow::Current();
  }
  // The window's controls share the id 1 and differ by signature. A failed lookup is recorded and
  // gives null.
  ControlRef Control(MIDIFilesWindow* window, OSType signature) {
    ControlRef control = nullptr;
    const ControlID id{signature, 1};
    EXPECT_EQ(GetControlByID(window->GetWindowRef(), &id, &control), noErr);
    return control;
  }
  // A failed assertion leaves only this helper; the calling test goes on. A disabled control must
  // also answer noErr, as the first click on Play relies on it.
  void Click(MIDIFilesWindow* window, OSType signature) {
    ASSERT_EQ(TBClickControl(Control(window, signature)), noErr);
    TBProcessEvents(0);
  }
  // Which of Play, Pause and Stop can be pressed.
  std::vector<bool> Pressable(MIDIFilesWindow* window) {
    std::vector<bool> enabled;
    for (OSType signature : {'play', 'paus', 'stop'}) enabled.push_back(IsControlEnabled(Control(window, signature)));
    return enabled;
  }
  double Beats(ProbeHost* host) {
    // Starts at -1 so that a failed read can't pass for the start of the file, which is 0.
    MusicTimeStamp beats = -1;
    EXPECT_EQ(MusicPlayerGetTime(host->Player(), &beats), noErr);
    return beats;
  }
  std::string StatusLine(MIDIFilesWindow* window) {
    CFStringRef text = nullptr;
    EXPECT_EQ(CopyControlTitleAsCFString(Control(window, 'stat'), &text), noErr);
    std::string line = TBStringToUtf8(text);
    // The copied title belongs to the caller, so it is released once converted.
    CFRelease(text);
    return line;
  }

  // A member outlives TearDown, so the files still exist while the window is deleted.
  testsupport::TempDir mFiles;
};

// Walks the buttons through nothing loaded, loaded, playing, paused, dragged and stopped; each
// step starts from the state the one before left.
TEST_F(MIDIFilesTransportTest, PlayPauseSeekAndStopArePressedInTheWindow) {
  ProbeHost* host = StartHost();
  MIDIFilesWindow* window = OpenWindow(host);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Pressable(window), (std::vector<bool>{false, false, false})) << "nothing loaded";
  EXPECT_FALSE(IsControlEnabled(Control(window, 'seek')));
  Click(window, 'play');
  EXPECT_FALSE(host->IsPlaying());

  ControlRef list = window->GetChooser()->GetControlRef();
  ASSERT_TRUE(testsupport::DropFiles(list, {mFiles.WriteFile("long.mid", EightBeatFile())}));
  ASSERT_EQ(TBClickDataBrowserRow(list, 0, false), noErr);
  ASSERT_TRUE(host->HasLoadedFile());
  // No Click has run since the row was chosen, so the host's update is called directly before the
  // buttons are read.
  host->UpdatePlayerMenuItems();
  EXPECT_EQ(Pressable(window), (std::vector<bool>{true, false, false}));

  Click(window, 'play');
  EXPECT_TRUE(host->IsPlaying());
  EXPECT_EQ(Pressable(window), (std::vector<bool>{false, true, true}));
  // At 120 BPM that is about one beat of the eight: clearly past 0, and far from the end when
  // Pause is pressed.
  for (int i = 0; i < 200; ++i) RenderCycle(host);  // half a second at 48 kHz
  Click(window, 'paus');
  EXPECT_FALSE(host->IsPlaying());
  const double paused = Beats(host);
  EXPECT_GT(paused, 0.0) << "Pause keeps the place";
  EXPECT_EQ(Pressable(window), (std::vector<bool>{true, false, true}));

  // The slider's knob dragged from where it stands to the slider's middle: the player follows.
  ControlRef slider = Control(window, 'seek');
  ASSERT_TRUE(IsControlEnabled(slider));
  Rect bounds{};
  GetControlBounds(slider, &bounds);
  const float width = static_cast<float>(bounds.right - bounds.left);
  const float y = static_cast<float>(bounds.bottom - bounds.top) / 2;
  // The slider runs from 0 to 1000, so its value is scaled to the width and 4 is added: at 125 on
  // a slider 200 wide, the drag starts at 25 + 4 = 29.
  const float knob = width * static_cast<float>(GetControl32BitValue(slider)) / 1000.0f + 4;
  ASSERT_EQ(TBDragControl(slider, knob, y, width / 2, y, false), noErr);
  TBProcessEvents(0);
  const SInt32 value = GetControl32BitValue(slider);
  // The middle is 500; the range leaves room for where the knob was gripped.
  EXPECT_GT(value, 400);
  EXPECT_LT(value, 600);
  // A value of 500 means beat 4.0. The tolerance of 0.1 beat equals 12.5 slider steps.
  EXPECT_NEAR(Beats(host), 8.0 * value / 1000, 0.1) << "the player is where the slider is";

  Click(window, 'play');
  EXPECT_TRUE(host->IsPlaying());
  Click(window, 'stop');
  EXPECT_FALSE(host->IsPlaying());
  EXPECT_EQ(Beats(host), 0.0) << "Stop goes back to the start";
  EXPECT_EQ(Pressable(window), (std::vector<bool>{true, false, false}));
}

TEST_F(MIDIFilesTransportTest, EveryMenuOfTheBarIsReachableInTheWindowsWidth) {
  ProbeHost* host = StartHost();
  MIDIFilesWindow* window = OpenWindow(host);
  ASSERT_NE(window, nullptr);
  WindowRef ref = window->GetWindowRef();
  // Without a menu the loop below would check nothing and pass. Menus count from 1.
  ASSERT_GT(TBCountMenuBarMenus(ref), 0);
  for (UInt16 menu = 1; menu <= TBCountMenuBarMenus(ref); ++menu) {
    CFStringRef title = nullptr;
    ASSERT_EQ(TBCopyShownMenuTitle(ref, menu, &title), noErr);
    EXPECT_TRUE(TBIsMenuBarMenuShown(ref, menu)) << TBStringToUtf8(title) << " is hidden behind the bar's button";
    CFRelease(title);
  }
}

TEST_F(MIDIFilesTransportTest, AFileThatIsNoMIDIFileIsRefusedWhenAddedAndNeverListed) {
  ProbeHost* host = StartHost();
  MIDIFilesWindow* window = OpenWindow(host);
  ASSERT_NE(window, nullptr);
  const std::string song = mFiles.WriteFile("song.mid", EightBeatFile());
  // The name ends in .mid, so only the contents can give the file away.
  const std::string notMIDI = mFiles.WriteFile("notmidi.mid", "RIFF....WAVEfmt ");
  // The bad file comes first, which shows that refusing it does not stop the next one from being
  // added.
  const char* chosen[] = {notMIDI.c_str(), song.c_str()};
  // The answer must be set before the click that asks for files.
  TBAnswerNextOpenFilesDialog(chosen, 2);
  Click(window, 'madd');
  ControlRef list = window->GetChooser()->GetControlRef();
  EXPECT_EQ(RowTexts(list), std::vector<std::string>{"song.mid"});
  const std::string said = StatusLine(window);
  EXPECT_NE(said.find("\"notmidi.mid\""), std::string::npos) << said;
  EXPECT_NE(said.find("not a standard MIDI file"), std::string::npos) << said;

  // Dropped, it is refused the same way.
  EXPECT_FALSE(testsupport::DropFiles(list, {notMIDI}));
  EXPECT_EQ(RowTexts(list), std::vector<std::string>{"song.mid"});
  EXPECT_EQ(StringPref("midiFiles"), song + "\n") << "never remembered";
}

TEST_F(MIDIFilesTransportTest, TheFileLoadedLastIsLoadedAgainAtTheNextStart) {
  const std::string song = mFiles.WriteFile("again.mid", EightBeatFile());
  // Stored before the host starts, and no window is opened: the loading belongs to the start
  // itself.
  SetPref("midiFileLoaded", song.c_str());
  ProbeHost* host = StartHost();
  EXPECT_TRUE(host->HasLoadedFile());
  EXPECT_FALSE(host->IsPlaying()) << "loaded, not played";
}

TEST_F(MIDIFilesTransportTest, AFileClickedInTheListIsTheOneLoadedAtTheNextStart) {
  ProbeHost* host = StartHost();
  MIDIFilesWindow* window = OpenWindow(host);
  ASSERT_NE(window, nullptr);
  ControlRef list = window->GetChooser()->GetControlRef();
  const std::string first = mFiles.WriteFile("first.mid", EightBeatFile());
  const std::string second = mFiles.WriteFile("second.mid", EightBeatFile());
  ASSERT_TRUE(testsupport::DropFiles(list, {first, second}));
  // Both files have the same contents, so only the path tells them apart; clicking the second row
  // rules out a default to the first.
  ASSERT_EQ(TBClickDataBrowserRow(list, 1, false), noErr);
  ReloadPrefs();
  EXPECT_EQ(StringPref("midiFileLoaded"), second);
}

TEST_F(MIDIFilesTransportTest, ALongNameIsShownShortenedWithTheWholePathAsItsToolTip) {
  ProbeHost* host = StartHost();
  MIDIFilesWindow* window = OpenWindow(host);
  ASSERT_NE(window, nullptr);
  ControlRef list = window->GetChooser()->GetControlRef();
  const std::string name = std::string(150, 'a') + " end.mid";
  const std::string path = mFiles.WriteFile(name, EightBeatFile());
  ASSERT_TRUE(testsupport::DropFiles(list, {path}));
  // The row's text stays the full 158 characters.
  EXPECT_EQ(RowTexts(list), std::vector<std::string>{name});
  CFStringRef tip = nullptr;
  ASSERT_EQ(TBCopyDataBrowserRowToolTip(list, 0, &tip), noErr);
  EXPECT_EQ(TBStringToUtf8(tip), path);
  CFRelease(tip);
}

}  // namespace
}  // namespace hosttest
