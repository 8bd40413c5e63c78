// Every button and key of the host's small windows, pressed as a user presses it: a mouse press
// and release at the middle of the button's place in the window, or keys typed into the window.
// One table: the window, the control, how it is pressed, and what must follow.
#include <cctype>
#include <ostream>

#include "HostFixture.h"
#include "chooser/MIDIFileChooser.h"
#include "chooser/MIDIFilesWindow.h"
#include "editor/MIDIControllersWindow.h"
#include "host/AboutWindow.h"
#include "support/TestInstrument.h"

namespace hosttest {
namespace {

using testsupport::kTestInstrumentGain;

// How the user works the control.
enum class Press { Click, ReturnKey, EnterKey, TabThenSpace, CloseBox };

struct ControlCase {
  const char* window;
  MenuCommand opens;  // the menu command that opens the window
  ControlID control;  // unused for Press::CloseBox
  Press press;
  const char* expected;
};

WindowRef OpenWindowFor(MenuCommand command) {
  if (command == 'abou') return AboutWindow::Current() ? AboutWindow::Current()->GetWindowRef() : nullptr;
  if (command == 'mctl')
    return MIDIControllersWindow::Current() ? MIDIControllersWindow::Current()->GetWindowRef() : nullptr;
  return MIDIFilesWindow::Current() ? MIDIFilesWindow::Current()->GetWindowRef() : nullptr;
}

UInt32 LinkCount(AudioUnit unit) {
  TBMIDIControllerLink links[kTBMaxMIDIControllerLinks];
  UInt32 count = kTBMaxMIDIControllerLinks;
  if (TBAudioUnitCopyMIDIControllerLinks(unit, links, &count) != noErr) return 999;
  return count;
}

void PrintTo(const ControlCase& c, std::ostream* out) { *out << c.window << ": " << c.expected; }

std::string CaseName(const ::testing::TestParamInfo<ControlCase>& info) {
  static const char* const kPresses[] = {"Click", "Return", "Enter", "TabSpace", "CloseBox"};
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
    if (item == 0) item = ItemWithCommand(menu = 4, command);
    EXPECT_NE(item, 0) << "no menu item opens the window";
    if (item == 0) return nullptr;
    EXPECT_EQ(TBChooseMenuItem(GetMenuHandle(menu), item), noErr);
    TBProcessEvents(0);
    return OpenWindowFor(command);
  }

  static void Work(WindowRef window, const ControlCase& c) {
    ControlRef control = nullptr;
    if (c.press != Press::CloseBox) {
      ASSERT_EQ(GetControlByID(window, &c.control, &control), noErr);
    }
    switch (c.press) {
      case Press::Click: {
        Rect place{};
        GetControlBounds(control, &place);
        const auto x = static_cast<SInt16>((place.left + place.right) / 2);
        const auto y = static_cast<SInt16>((place.top + place.bottom) / 2);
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
        ASSERT_EQ(TBFocusedControl(window), control);
        ASSERT_EQ(TBKeyAsUser(window, "Space", true, false), noErr);
        ASSERT_EQ(TBKeyAsUser(window, "Space", false, false), noErr);
        break;
      case Press::CloseBox:
        ASSERT_EQ(TBClickCloseBox(window), noErr);
        break;
    }
    TBProcessEvents(0);
  }
};

TEST_P(WindowControlsTest, TheControlDoesWhatItSays) {
  const ControlCase& c = GetParam();
  ProbeHost* host = StartHost();
  AudioUnit unit = host->Instrument().Unit();
  testsupport::TempDir files;
  const std::string song = files.WriteFile("song.mid", MakeSMF(1));
  const std::string expected = c.expected;
  if (expected == "links forgotten") {
    ASSERT_EQ(TBAudioUnitLinkMIDIController(unit, 0, 74, kTestInstrumentGain), noErr);
    ASSERT_EQ(LinkCount(unit), 1u);
  }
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
    EXPECT_EQ(OpenWindowFor(c.opens), nullptr) << c.window << ": the window is still open";
    EXPECT_TRUE(IsWindowVisible(host->Editor()->mEditWindow->GetWindowRef())) << "the editor window stays";
  } else if (expected == "links forgotten") {
    EXPECT_EQ(LinkCount(unit), 0u);
    ASSERT_NE(MIDIControllersWindow::Current(), nullptr) << "Forget All leaves the window open";
    EXPECT_EQ(MIDIControllersWindow::Current()->ShownText().rfind("No MIDI controller is linked.", 0), 0u)
        << MIDIControllersWindow::Current()->ShownText();
  } else if (expected == "file listed") {
    ASSERT_NE(MIDIFilesWindow::Current(), nullptr);
    const std::vector<std::string> paths = MIDIFilesWindow::Current()->GetChooser()->Paths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_NE(paths[0].find("song.mid"), std::string::npos) << paths[0];
  } else if (expected == "file removed") {
    ASSERT_NE(MIDIFilesWindow::Current(), nullptr);
    EXPECT_TRUE(MIDIFilesWindow::Current()->GetChooser()->Paths().empty());
  } else {
    FAIL() << "unknown effect " << expected;
  }
  // Nothing the tests opened stays for the next case.
  if (WindowRef left = OpenWindowFor(c.opens)) {
    ASSERT_EQ(TBClickCloseBox(left), noErr);
  }
  TBProcessEvents(20);
}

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
                      ControlCase{"MIDI Files", 'mfls', {'madd', 1}, Press::Click, "file listed"},
                      ControlCase{"MIDI Files", 'mfls', {'mrem', 1}, Press::Click, "file removed"},
                      ControlCase{"MIDI Files", 'mfls', {}, Press::CloseBox, "closed"}),
    CaseName);

}  // namespace
}  // namespace hosttest
