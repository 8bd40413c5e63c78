// Every button and key of the host's small windows, pressed as a user presses it: a mouse press
// and release at the middle of the button's place in the window, or keys typed into the window.
// One table: the window, the control, how it is pressed, and what must follow.
#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <ostream>

#include "HostFixture.h"
#include "chooser/MIDIFileChooser.h"
#include "chooser/MIDIFilesWindow.h"
#include "editor/MIDIControllersWindow.h"
#include "host/AboutWindow.h"
#include "host/HostCommands.h"
#include "host/PlayerSoundChoice.h"
#include "support/TestInstrument.h"
#include "toolbox/AudioMonitor.h"
#include "toolbox/MIDILearn.h"

namespace hosttest {
namespace {

using testsupport::kTestInstrumentGain;

// How the user works the control (CloseBox and CtrlW need none).
enum class Press { Click, ReturnKey, EnterKey, TabThenSpace, CloseBox, CtrlW };

// One row of the table. The expected text does double duty: it labels the row in messages, and the
// test body compares it with "closed", "links forgotten", "file listed" and "file removed" to
// decide what to prepare and what to check. Another text ends in FAIL, so a new effect needs its
// own branch there.
struct ControlCase {
  // For messages and the test's name; the window itself is found through the opens command.
  const char* window;
  MenuCommand opens;  // the menu command that opens the window
  // The Ctrl+W rows leave it empty too. The Return and Enter rows do name a control: Work checks
  // that it exists, though the key goes to the window.
  ControlID control;  // unused for Press::CloseBox
  Press press;
  const char* expected;
};

// Looks the window up afresh through its class's Current(), so null means that it is not open; the
// test relies on this to see that a window has closed. Whatever is neither 'abou' nor 'mctl' is
// taken for the MIDI Files window, so a further window needs a branch of its own before the last
// line.
WindowRef OpenWindowFor(MenuCommand command) {
  if (command == 'abou') return AboutWindow::Current() ? AboutWindow::Current()->GetWindowRef() : nullptr;
  if (command == 'mctl')
    return MIDIControllersWindow::Current() ? MIDIControllersWindow::Current()->GetWindowRef() : nullptr;
  return MIDIFilesWindow::Current() ? MIDIFilesWindow::Current()->GetWindowRef() : nullptr;
}

// The count goes in as the room in the array and comes back as the number of links. A failed call
// gives 999, which matches neither the 1 expected before Forget All nor the 0 expected after it,
// so the comparison fails instead of passing by chance.
UInt32 LinkCount(AudioUnit unit) {
  TBMIDIControllerLink links[kTBMaxMIDIControllerLinks];
  UInt32 count = kTBMaxMIDIControllerLinks;
  if (TBAudioUnitCopyMIDIControllerLinks(unit, links, &count) != noErr) return 999;
  return count;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ControlCase; without it a failing row would be printed as raw bytes.
void PrintTo(const ControlCase& c, std::ostream* out) { *out << c.window << ": " << c.expected; }

// GoogleTest wants unique names of letters, digits and underscores, so spaces are dropped and the
// row's index is added. Two rows click a button in MIDI Controllers: they become
// MIDIControllers_Click_5 and MIDIControllers_Click_7. The texts in kPresses are picked by the
// enum's value and must keep the order of Press.
std::string CaseName(const ::testing::TestParamInfo<ControlCase>& info) {
  static const char* const kPresses[] = {"Click", "Return", "Enter", "TabSpace", "CloseBox", "CtrlW"};
  std::string name;
  for (const char* p = info.param.window; *p != '\0'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name + "_" + kPresses[static_cast<int>(info.param.press)] + "_" + std::to_string(info.index);
}

class WindowControlsTest : public HostTest, public ::testing::WithParamInterface<ControlCase> {
 protected:
  // Opens the window from its menu item, as a user does.
  WindowRef Open(MenuCommand command) {
    MenuID menu = 128;
    MenuItemIndex item = ItemWithCommand(menu, command);
    // The second try also sets menu to 4, because the GetMenuHandle call below has to use the menu
    // in which the item was found.
    if (item == 0) item = ItemWithCommand(menu = 4, command);
    // ASSERT_NE cannot be used in a function that returns a value, hence the EXPECT followed by a
    // return of null, which the caller asserts on.
    EXPECT_NE(item, 0) << "no menu item opens the window";
    if (item == 0) return nullptr;
    EXPECT_EQ(TBChooseMenuItem(GetMenuHandle(menu), item), noErr);
    TBProcessEvents(0);
    return OpenWindowFor(command);
  }

  // Finds the control, works it and processes the events that follow, so that the caller can check
  // the effect at once. It returns void because the ASSERT macros need that; a failed one leaves
  // this function, not the test that called it.
  static void Work(WindowRef window, const ControlCase& c) {
    ControlRef control = nullptr;
    if (c.press != Press::CloseBox && c.press != Press::CtrlW) {
      ASSERT_EQ(GetControlByID(window, &c.control, &control), noErr);
    }
    switch (c.press) {
      case Press::Click: {
        Rect place{};
        GetControlBounds(control, &place);
        // The Rect's 16-bit edges are added as int, so the sum cannot overflow before it is
        // halved: edges at 20 and 100 give 60.
        const auto x = static_cast<SInt16>((place.left + place.right) / 2);
        const auto y = static_cast<SInt16>((place.top + place.bottom) / 2);
        // The last argument is the phase of the mouse: 0 presses and 2 lets go. Both fall on the
        // same point, so no move is sent between them.
        ASSERT_EQ(TBMouseAsUser(window, x, y, 0), noErr);
        ASSERT_EQ(TBMouseAsUser(window, x, y, 2), noErr);
        break;
      }
      case Press::ReturnKey:
      case Press::EnterKey:
        ASSERT_EQ(TBPressKeys(window, c.press == Press::ReturnKey ? "Return" : "Enter"), noErr);
        break;
      case Press::TabThenSpace:
        // From nowhere, Tab reaches the only control that takes the focus: the button.
        ASSERT_EQ(TBPressKeys(window, "Tab"), noErr);
        // Space works whatever holds the focus, so the test first makes sure that it is this row's
        // control.
        ASSERT_EQ(TBFocusedControl(window), control);
        ASSERT_EQ(TBKeyAsUser(window, "Space", true, false), noErr);
        ASSERT_EQ(TBKeyAsUser(window, "Space", false, false), noErr);
        break;
      case Press::CloseBox:
        ASSERT_EQ(TBClickCloseBox(window), noErr);
        break;
      case Press::CtrlW:  // the Close Window item of the window's own menu bar
        ASSERT_EQ(TBPressKeys(window, "Ctrl+W"), noErr);
        break;
    }
    TBProcessEvents(0);
  }
};

// The order of the preparations matters: links are made and the file dialog's answer is set before
// the window opens, while the file to be removed goes in through the open window. Each starting
// state is asserted, so that the check at the end shows the button's own work.
TEST_P(WindowControlsTest, TheControlDoesWhatItSays) {
  const ControlCase& c = GetParam();
  ProbeHost* host = StartHost();
  AudioUnit unit = host->Instrument().Unit();
  testsupport::TempDir files;
  const std::string song = files.WriteFile("song.mid", MakeSMF(1));
  // A std::string, so that the comparisons below look at the text and not at the pointers.
  const std::string expected = c.expected;
  if (expected == "links forgotten") {
    ASSERT_EQ(TBAudioUnitLinkMIDIController(unit, 0, 74, kTestInstrumentGain), noErr);
    ASSERT_EQ(LinkCount(unit), 1u);
  }
  // The array points into song's own characters, so song has to outlive it. The answer must be
  // waiting before the Add button is pressed, since that press asks for the files.
  const char* const chosen[] = {song.c_str()};
  if (expected == "file listed") TBAnswerNextOpenFilesDialog(chosen, 1);

  WindowRef window = Open(c.opens);
  ASSERT_NE(window, nullptr) << c.window;
  ASSERT_TRUE(IsWindowVisible(window));
  if (expected == "file removed") {
    ASSERT_TRUE(MIDIFilesWindow::Current()->OpenFiles({song}).empty());
    ASSERT_EQ(MIDIFilesWindow::Current()->GetChooser()->Paths().size(), 1u);
  }

  Work(window, c);

  if (expected == "closed") {
    // Asks for the window again and leaves the old WindowRef alone, as it may no longer be valid
    // once the window has closed.
    EXPECT_EQ(OpenWindowFor(c.opens), nullptr) << c.window << ": the window is still open";
    EXPECT_TRUE(IsWindowVisible(host->Editor()->mEditWindow->GetWindowRef())) << "the editor window stays";
  } else if (expected == "links forgotten") {
    EXPECT_EQ(LinkCount(unit), 0u);
    ASSERT_NE(MIDIControllersWindow::Current(), nullptr) << "Forget All leaves the window open";
    // rfind with position 0 tries a match at the very start alone, so this tests that the text
    // begins with the sentence, whatever comes after it.
    EXPECT_EQ(MIDIControllersWindow::Current()->ShownText().rfind("No MIDI controller is linked.", 0), 0u)
        << MIDIControllersWindow::Current()->ShownText();
  } else if (expected == "file listed") {
    ASSERT_NE(MIDIFilesWindow::Current(), nullptr);
    const std::vector<std::string> paths = MIDIFilesWindow::Current()->GetChooser()->Paths();
    ASSERT_EQ(paths.size(), 1u);
    // Compares the file's name, not the whole path.
    EXPECT_NE(paths[0].find("song.mid"), std::string::npos) << paths[0];
  } else if (expected == "file removed") {
    ASSERT_NE(MIDIFilesWindow::Current(), nullptr);
    EXPECT_TRUE(MIDIFilesWindow::Current()->GetChooser()->Paths().empty());
  } else {
    // A misspelt effect in the table fails here instead of passing with nothing checked.
    FAIL() << "unknown effect " << expected;
  }
  // Nothing the tests opened stays for the next case.
  if (WindowRef left = OpenWindowFor(c.opens)) {
    ASSERT_EQ(TBClickCloseBox(left), noErr);
  }
  TBProcessEvents(20);
}

// The four-character signatures include their spaces: 'ok  ' ends in two. A row put in the middle
// shifts the index, and so the test name, of those after it.
INSTANTIATE_TEST_SUITE_P(
    EveryButton, WindowControlsTest,
    ::testing::Values(ControlCase{"About Korvani", 'abou', {'ok  ', 1}, Press::Click, "closed"},
                      ControlCase{"About Korvani", 'abou', {'ok  ', 1}, Press::ReturnKey, "closed"},
                      ControlCase{"About Korvani", 'abou', {'ok  ', 1}, Press::EnterKey, "closed"},
                      ControlCase{"About Korvani", 'abou', {'ok  ', 1}, Press::TabThenSpace, "closed"},
                      ControlCase{"About Korvani", 'abou', {}, Press::CloseBox, "closed"},
                      ControlCase{"MIDI Controllers", 'mctl', {'clos', 1}, Press::Click, "closed"},
                      ControlCase{"MIDI Controllers", 'mctl', {'clos', 1}, Press::ReturnKey, "closed"},
                      ControlCase{"MIDI Controllers", 'mctl', {'mfal', 1}, Press::Click, "links forgotten"},
                      ControlCase{"MIDI Controllers", 'mctl', {}, Press::CloseBox, "closed"},
                      ControlCase{"MIDI Controllers", 'mctl', {}, Press::CtrlW, "closed"},
                      ControlCase{"MIDI Files", 'mfls', {'madd', 1}, Press::Click, "file listed"},
                      ControlCase{"MIDI Files", 'mfls', {'mrem', 1}, Press::Click, "file removed"},
                      ControlCase{"MIDI Files", 'mfls', {}, Press::CloseBox, "closed"},
                      ControlCase{"MIDI Files", 'mfls', {}, Press::CtrlW, "closed"}),
    CaseName);

// The editor window's menu items, each chosen as a user chooses it: from its menu, or by its keys
// typed into the editor window.
struct MenuCase {
  // The part before "(" also becomes the test's name.
  const char* item;
  MenuID menu;
  MenuCommand command;
  const char* keys;  // typed instead of choosing from the menu; null: from the menu
  // Asked after the events and one render cycle; true means that the item did its work.
  std::function<bool(ProbeHost*)> effect;
};

void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.item; }

class EditorMenuTest : public HostTest, public ::testing::WithParamInterface<MenuCase> {
 protected:
  // Set before the host starts. The Audio Output row needs two devices: its command is the base
  // plus 1, counted from zero, which is "Second".
  EditorMenuTest() { UseDevices({{"First", {2}, {}, {}}, {"Second", {2}, {}, {}}}); }
};

bool Playing(ProbeHost* host) { return host->IsPlaying(); }

// Both words of the held notes must be zero. A failed query gives false, so it cannot pass as the
// effect of All Notes Off.
bool NothingHeld(ProbeHost* host) {
  TBUnitNoteState notes{};
  return TBAudioUnitGetNoteState(host->Instrument().Unit(), &notes) == noErr && notes.held[0] == 0 &&
         notes.held[1] == 0;
}

// Menu items count from 1. A missing menu or command gives false just as a disabled item does; the
// Stop Recording row can still rely on a false result, because the test has first asserted that
// the item is there and enabled.
bool Enabled(MenuID menu, MenuCommand command) {
  MenuRef ref = GetMenuHandle(menu);
  for (MenuItemIndex i = 1; ref != nullptr && i <= CountMenuItems(ref); ++i) {
    MenuCommand found = 0;
    if (GetMenuItemCommandID(ref, i, &found) == noErr && found == command) return IsMenuItemEnabled(ref, i);
  }
  return false;
}

// Brings the host to a state in which the item can be chosen, chooses it by menu or keys, then
// asks the row's effect. The MIDI source is made before the host starts, because the MIDI Input
// row picks the first source, the base plus 0.
TEST_P(EditorMenuTest, TheItemDoesWhatItSays) {
  const MenuCase& c = GetParam();
  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", nullptr, 0);
  ASSERT_NE(keys, 0u);
  ProbeHost* host = StartHost();
  WindowRef editor = host->Editor()->mEditWindow->GetWindowRef();
  testsupport::TempDir files;
  // The lambda is called on the spot, as FSPathMakeRef fills in a variable and OpenFile wants a
  // value.
  host->OpenFile([&] {
    FSRef file{};
    const std::string path = files.WriteFile("song.mid", MakeSMF(1));
    FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &file, nullptr);
    return file;
  }());
  host->UpdatePlayerMenuItems();
  const std::string recording = files.path() + "/take.wav";
  // Set before the block below, which may already start a recording, and that asks where to save.
  TBAnswerNextSaveFileDialog(recording.c_str());
  if (c.command == kHostCommandStop || c.command == kHostCommandStopRecording) {
    // What the item ends is going on first.
    ASSERT_TRUE(host->HandleCommand(c.command == kHostCommandStop ? kHostCommandPlay : kHostCommandRecord));
    RenderCycle(host);
  }
  if (c.command == kHostCommandAllNotesOff) {
    // Note on, first channel, key 60, velocity 100. The note must be held before the item is
    // chosen, or finding nothing held afterwards would prove nothing.
    host->MIDIInput().PlayMessage(0x90, 60, 100);
    RenderCycle(host);
    ASSERT_FALSE(NothingHeld(host)) << "the note did not sound";
  }
  ASSERT_TRUE(Enabled(c.menu, c.command)) << c.item << " is not enabled";

  if (c.keys != nullptr) {
    ASSERT_EQ(TBPressKeys(editor, c.keys), noErr);
  } else {
    MenuItemIndex item = ItemWithCommand(c.menu, c.command);
    ASSERT_NE(item, 0);
    ASSERT_EQ(TBChooseMenuItem(GetMenuHandle(c.menu), item), noErr);
  }
  TBProcessEvents(0);
  RenderCycle(host);
  EXPECT_TRUE(c.effect(host)) << c.item;
  // The keyword struct is needed, since a function named stat hides the type.
  struct stat info {};
  if (c.command == kHostCommandStopRecording) {
    // Shows that the file exists, not what is in it.
    EXPECT_EQ(stat(recording.c_str(), &info), 0) << "no recording";
  }
  for (WindowRef window :
       {AboutWindow::Current() ? AboutWindow::Current()->GetWindowRef() : nullptr,
        MIDIControllersWindow::Current() ? MIDIControllersWindow::Current()->GetWindowRef() : nullptr,
        MIDIFilesWindow::Current() ? MIDIFilesWindow::Current()->GetWindowRef() : nullptr})
    if (window != nullptr) TBClickCloseBox(window);
  host->StopPlayer();
  TBProcessEvents(20);
}

// Some commands carry their choice as an offset from a base: the buffer row adds 256, the number
// of frames itself, where the device row adds a position in the list.
INSTANTIATE_TEST_SUITE_P(
    EveryItem, EditorMenuTest,
    ::testing::Values(MenuCase{"About Korvani", 128, kHostCommandAbout, nullptr,
                               [](ProbeHost*) { return AboutWindow::Current() != nullptr; }},
                      MenuCase{"MIDI Input: Keys", kMIDISourceMenuID, kHostMIDISourceCommandBase + 0, nullptr,
                               [](ProbeHost*) {
                                 // Reads the choice back from the stored preference. The Copy call
                                 // hands over ownership, so the string is released here, and the
                                 // null check matters because CFRelease crashes on null.
                                 CFStringRef name = CopyStringPref(CFSTR("midiname"));
                                 const bool chosen =
                                     name != nullptr && CFStringCompare(name, CFSTR("Keys"), 0) == kCFCompareEqualTo;
                                 if (name != nullptr) CFRelease(name);
                                 return chosen;
                               }},
                      MenuCase{"Audio Output: Second", kOutputDeviceMenuID, kHostDeviceCommandBase + 1, nullptr,
                               [](ProbeHost* host) {
                                 CFStringRef name = CopyDeviceName(host->Output().GetOutputDevice());
                                 const bool chosen =
                                     name != nullptr && CFStringCompare(name, CFSTR("Second"), 0) == kCFCompareEqualTo;
                                 if (name != nullptr) CFRelease(name);
                                 return chosen;
                               }},
                      MenuCase{"Buffer Size: 256 frames", kBufferSizeMenuID, kHostBufferCommandBase + 256, nullptr,
                               [](ProbeHost* host) { return host->Output().BufferFrames() == 256; }},
                      MenuCase{"MIDI Files… (Ctrl+L)", 4, kHostCommandMIDIFiles, "Ctrl+L",
                               [](ProbeHost*) { return MIDIFilesWindow::Current() != nullptr; }},
                      MenuCase{"Play (Ctrl+P)", 4, kHostCommandPlay, "Ctrl+P", Playing},
                      MenuCase{"Stop (Ctrl+.)", 4, kHostCommandStop, "Ctrl+.",
                               [](ProbeHost* host) { return !Playing(host); }},
                      MenuCase{"MIDI Files Change the Sound", 4, kHostCommandMIDIFilesChangeSound, nullptr,
                               [](ProbeHost*) { return MIDIFilesChangeTheSound(); }},
                      MenuCase{"All Notes Off (Escape)", 4, kHostCommandAllNotesOff, "Escape", NothingHeld},
                      MenuCase{"MIDI Controllers…", 4, kHostCommandMIDIControllers, nullptr,
                               [](ProbeHost*) { return MIDIControllersWindow::Current() != nullptr; }},
                      MenuCase{"Record… (Ctrl+R)", 4, kHostCommandRecord, "Ctrl+R",
                               [](ProbeHost*) { return Enabled(4, kHostCommandStopRecording); }},
                      MenuCase{"Stop Recording (Ctrl+Shift+R)", 4, kHostCommandStopRecording, "Ctrl+Shift+R",
                               [](ProbeHost*) { return !Enabled(4, kHostCommandStopRecording); }}),
    [](const ::testing::TestParamInfo<MenuCase>& info) {
      // Stops at "(", so "Stop Recording (Ctrl+Shift+R)" becomes StopRecording. No index is added
      // here, so the items must differ in their letters and digits before the bracket.
      std::string name;
      for (const char* p = info.param.item; *p != '\0' && *p != '('; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

}  // namespace
}  // namespace hosttest
