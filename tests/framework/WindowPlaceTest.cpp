// Windows open where the user left them: a window moved and closed opens there again, a place
// left on a larger screen is brought onto this one, and a place is moved onto a screen's
// available area without losing the window's title bar.
#include <gtest/gtest.h>

#include "EventTesting.h"
#include "framework/WindowPlace.h"
#include "framework/XWindow.h"
#include "support/TempDir.h"
#include "toolbox/Nib.h"
#include "toolbox/Preferences.h"
#include "toolbox/testing/TestingPreferences.h"
#include "toolbox/testing/TestingUI.h"

using namespace frameworktest;

namespace {

// The window closes itself as the MIDI Files window does: the close box deletes it.
class SelfClosingWindow : public XWindow {
 public:
  SelfClosingWindow(IBNibRef nib, CFStringRef name) : XWindow(nullptr, nib, name) {}
  bool HandleEvent(EventRef event) override {
    if (GetEventClass(event) == kEventClassWindow && GetEventKind(event) == kEventWindowClose) {
      XWindow::HandleEvent(event);  // remembers the place; without a controller the window goes
      delete this;
      return true;
    }
    return XWindow::HandleEvent(event);
  }
};

Rect Place(short left, short top, short width, short height) {
  return Rect{top, left, static_cast<short>(top + height), static_cast<short>(left + width)};
}

class WindowPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TBPreferencesReload();
    ASSERT_EQ(CreateNibReference(CFSTR("main"), &mNib), noErr);
    // Another window, so that closing the one under test is not the last close.
    ASSERT_EQ(CreateWindowFromNib(mNib, CFSTR("EditWindow"), &mOther), noErr);
    ShowWindow(mOther);
  }
  void TearDown() override {
    DisposeWindow(mOther);
    DisposeNibReference(mNib);
    RunEventLoopBriefly();
  }
  Rect Bounds(WindowRef window) {
    Rect bounds{};
    EXPECT_EQ(GetWindowBounds(window, kWindowStructureRgn, &bounds), noErr);
    return bounds;
  }
  Rect Available(WindowRef window) {
    Rect area{};
    EXPECT_EQ(TBGetWindowAvailableBounds(window, &area), noErr);
    return area;
  }

  testsupport::TempDir mConfig;
  testsupport::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", mConfig.path().c_str()};
  IBNibRef mNib = nullptr;
  WindowRef mOther = nullptr;
};

TEST_F(WindowPlaceTest, AWindowMovedAndClosedOpensThereAgain) {
  auto* first = new SelfClosingWindow(mNib, CFSTR("AboutWindow"));
  WindowRef window = first->GetWindowRef();
  ShowWindow(window);
  const Rect area = Available(window);
  Rect moved = Bounds(window);
  const short width = static_cast<short>(moved.right - moved.left);
  const short height = static_cast<short>(moved.bottom - moved.top);
  moved = Place(static_cast<short>(area.left + 17), static_cast<short>(area.top + 23), width, height);
  ASSERT_EQ(SetWindowBounds(window, kWindowStructureRgn, &moved), noErr);  // as the user's drag does
  TBProcessEvents(0);
  ASSERT_EQ(TBClickCloseBox(window), noErr);
  RunEventLoopBriefly();

  TBPreferencesReload();  // what the next start reads
  SelfClosingWindow again(mNib, CFSTR("AboutWindow"));
  ShowWindow(again.GetWindowRef());
  TBProcessEvents(0);
  const Rect opened = Bounds(again.GetWindowRef());
  EXPECT_EQ(opened.left, moved.left);
  EXPECT_EQ(opened.top, moved.top);

  // Another window of another name keeps its own place.
  XWindow other(nullptr, mNib, CFSTR("MIDIControllersWindow"));
  Rect none{};
  EXPECT_FALSE(WindowPlace::Read("MIDIControllersWindow", &none));
}

TEST_F(WindowPlaceTest, APlaceLeftOnALargerScreenIsBroughtOntoThisOne) {
  WindowPlace::Write("AboutWindow", Place(30000, 20000, 440, 300));
  XWindow window(nullptr, mNib, CFSTR("AboutWindow"));
  ShowWindow(window.GetWindowRef());
  TBProcessEvents(0);
  const Rect area = Available(window.GetWindowRef());
  const Rect opened = Bounds(window.GetWindowRef());
  EXPECT_GE(opened.left, area.left);
  EXPECT_GE(opened.top, area.top);
  EXPECT_LE(opened.right, area.right);
  EXPECT_LE(opened.bottom, area.bottom);
}

TEST_F(WindowPlaceTest, AWindowThatGrewOffTheScreenMovesBackOn) {
  XWindow window(nullptr, mNib, CFSTR("EditWindow"));
  ShowWindow(window.GetWindowRef());
  const Rect area = Available(window.GetWindowRef());
  Rect place = Place(static_cast<short>(area.right - 300), area.top, 480, 320);
  ASSERT_EQ(SetWindowBounds(window.GetWindowRef(), kWindowStructureRgn, &place), noErr);
  window.KeepOnScreen();
  const Rect kept = Bounds(window.GetWindowRef());
  EXPECT_LE(kept.right, area.right);
  EXPECT_EQ(kept.top, area.top) << "only moved as far as it must";
}

// A second program on purpose: its windows open beside the first one's, and what it remembers
// is the first one's place, not its own offset.
TEST_F(WindowPlaceTest, ASecondProgramsWindowsOpenOffsetFromTheFirstOnes) {
  XWindow probe(nullptr, mNib, CFSTR("AboutWindow"));
  const Rect area = Available(probe.GetWindowRef());
  const Rect left = Place(static_cast<short>(area.left + 100), static_cast<short>(area.top + 80), 440, 300);
  WindowPlace::Write("AboutWindow", left);
  XWindow::OffsetNewWindows();
  auto* second = new SelfClosingWindow(mNib, CFSTR("AboutWindow"));
  ShowWindow(second->GetWindowRef());
  TBProcessEvents(0);
  const Rect opened = Bounds(second->GetWindowRef());
  EXPECT_GT(opened.left, left.left);
  EXPECT_GT(opened.top, left.top);
  ASSERT_EQ(TBClickCloseBox(second->GetWindowRef()), noErr);
  RunEventLoopBriefly();
  Rect remembered{};
  ASSERT_TRUE(WindowPlace::Read("AboutWindow", &remembered));
  EXPECT_EQ(remembered.left, left.left);
  EXPECT_EQ(remembered.top, left.top);
}

struct KeptRow {
  const char* name;
  Rect place, area;
  bool shrink;
  Rect kept;
};

void PrintTo(const KeptRow& row, std::ostream* out) { *out << row.name; }

class WindowPlaceKeptOnTest : public ::testing::TestWithParam<KeptRow> {};

TEST_P(WindowPlaceKeptOnTest, MovesOntoTheArea) {
  const KeptRow& row = GetParam();
  const Rect kept = WindowPlace::KeptOn(row.place, row.area, row.shrink);
  EXPECT_EQ(kept.left, row.kept.left);
  EXPECT_EQ(kept.top, row.kept.top);
  EXPECT_EQ(kept.right, row.kept.right);
  EXPECT_EQ(kept.bottom, row.kept.bottom);
}

// Areas as left, top, width, height: a 1280x800 screen with a 30-pixel panel on top.
INSTANTIATE_TEST_SUITE_P(Places, WindowPlaceKeptOnTest,
                         ::testing::Values(KeptRow{"Inside", Place(100, 100, 400, 300), Place(0, 30, 1280, 770), false,
                                                   Place(100, 100, 400, 300)},
                                           KeptRow{"OffTheRight", Place(1100, 100, 400, 300), Place(0, 30, 1280, 770),
                                                   false, Place(880, 100, 400, 300)},
                                           KeptRow{"UnderThePanel", Place(100, 0, 400, 300), Place(0, 30, 1280, 770),
                                                   false, Place(100, 30, 400, 300)},
                                           KeptRow{"OnAScreenToTheLeft", Place(-900, 100, 400, 300),
                                                   Place(0, 30, 1280, 770), false, Place(0, 100, 400, 300)},
                                           KeptRow{"WiderThanTheScreenKeepsItsLeftEdgeOn", Place(300, 100, 1400, 300),
                                                   Place(0, 30, 1280, 770), false, Place(0, 100, 1400, 300)},
                                           KeptRow{"WiderThanTheScreenShrunk", Place(300, 100, 1400, 900),
                                                   Place(0, 30, 1280, 770), true, Place(0, 30, 1280, 770)},
                                           KeptRow{"ASecondScreen", Place(2000, 100, 400, 300),
                                                   Place(1280, 0, 1920, 1080), false, Place(2000, 100, 400, 300)}),
                         [](const ::testing::TestParamInfo<KeptRow>& info) { return std::string(info.param.name); });

}  // namespace
