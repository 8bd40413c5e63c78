// The "About Korvani" window from the Korvani menu: who the program is, what it plays through,
// and the licences of what it ships with.
#include "HostFixture.h"
#include "host/AboutWindow.h"
#include "support/Utf8.h"

namespace hosttest {
namespace {

// Opens the About window through its menu item and compares the texts it shows with what the
// running host uses. Shown() finds a text by its number under the 'abou' signature and returns
// what the control displays, or a marker in angle brackets that makes the comparison fail
// readably. The test then sends the command again and closes the window, following
// AboutWindow::Current() to see that one window exists at a time and none afterwards.
std::string Shown(WindowRef window, SInt32 id) {
  ControlRef control = nullptr;
  const ControlID controlID{'abou', id};
  if (GetControlByID(window, &controlID, &control) != noErr) return "<no such text>";
  CFStringRef text = nullptr;
  if (TBCopyShownControlText(control, &text) != noErr) return "<no text>";
  return testsupport::TakeUtf8(text);
}

class AboutWindowTest : public HostTest {};

TEST_F(AboutWindowTest, TheMenuItemShowsNameVersionInstrumentDeviceAndLicences) {
  ProbeHost* host = StartHost();
  const MenuItemIndex item = ItemWithCommand(128, 'abou');
  ASSERT_NE(item, 0) << "an About item in the Korvani menu";
  // Goes through the menu instead of calling the window directly, so the item's command is tested
  // as well; the events are then processed before the window is looked for.
  ASSERT_EQ(TBChooseMenuItem(GetMenuHandle(128), item), noErr);
  TBProcessEvents(0);
  AboutWindow* about = AboutWindow::Current();
  ASSERT_NE(about, nullptr);
  WindowRef window = about->GetWindowRef();
  EXPECT_TRUE(IsWindowVisible(window));

  // The expected name comes from the component the host has loaded, so the test is not tied to one
  // instrument.
  CFStringRef name = nullptr;
  ASSERT_EQ(CopyComponentName(GetComponentFromInstance(host->Instrument().Unit()), &name), noErr);
  EXPECT_EQ(Shown(window, 1), "Korvani " KORVANI_VERSION);
  EXPECT_EQ(Shown(window, 2), "Instrument: " + testsupport::TakeUtf8(name));
  EXPECT_EQ(Shown(window, 3), "Audio device: Test Output");
  const std::string licences = Shown(window, 4);
  for (const char* part :
       {"Korvani", "Qt 6: GNU LGPL version 3", "JACK: GNU LGPL version 2.1", "ALSA library: GNU LGPL version 2.1",
        "lilv, serd, sord, sratom (LV2 instruments): ISC", "nlohmann/json: MIT"})
    EXPECT_NE(licences.find(part), std::string::npos) << part << " in " << licences;

  ASSERT_TRUE(host->HandleCommand('abou'));
  EXPECT_EQ(AboutWindow::Current(), about) << "one About window at a time";
  // The about pointer must not be used after this.
  ASSERT_TRUE(about->HandleCommand('Clos'));
  EXPECT_EQ(AboutWindow::Current(), nullptr);
  TBProcessEvents(20);
}

}  // namespace
}  // namespace hosttest
