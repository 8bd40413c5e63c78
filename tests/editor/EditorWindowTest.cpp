// The instrument editor window with real views: which view opens, and that the window's
// content area follows the view's size exactly.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "editor/EditorScrolling.h"
#include "support/TempDir.h"
#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingUI.h"

namespace {

using editortest::Inside;
using editortest::ScrollRightUntilShown;

using testsupport::ScopedEnv;

// Runs the editor window against audio units from a folder of test components and measures what
// comes of it. The fixture points the component search at that folder, builds a controller from
// the nib and borrows its window. A test then usually opens a unit, hands it to SetUnit and reads
// the view, its control and the window's bounds. The test library counts the views it creates and
// closes, and the counts run on from view to view, so tests compare LastView readings taken before
// and after a step.
const std::string kComponents = KORVANI_TEST_COMPONENTS_DIR "/a";

// What the test library reports of its latest view: the place and size it was offered on creation,
// with running counts of views created and closed. All zero when the library cannot be asked.
struct ViewRecord {
  Float32Point location{};
  Float32Point size{};
  int created = 0;
  int closed = 0;
};

// RTLD_NOLOAD finds the library only if a component has already brought it in, so the counters
// read are those of the copy the window uses, and asking never loads it.
ViewRecord LastView() {
  ViewRecord record;
  void* library = dlopen((kComponents + "/korvani-test-components.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return record;
  auto get = reinterpret_cast<void (*)(Float32Point*, Float32Point*, int*, int*)>(dlsym(library, "TestViewLastCreate"));
  if (get != nullptr) get(&record.location, &record.size, &record.created, &record.closed);
  // A successful dlopen adds a reference even with RTLD_NOLOAD; this gives back that one and
  // leaves the library loaded for its other users.
  dlclose(library);
  return record;
}

// Goes from the instance back to its component, so a test sees which view was really opened and
// not which one was asked for.
OSType SubtypeOf(ComponentInstance instance) {
  ComponentDescription description{};
  GetComponentInfo(GetComponentFromInstance(instance), &description, nullptr, nullptr, nullptr);
  return description.componentSubType;
}

// The keyboard strip and the status line sit under the view, as wide as it.
const int kBelowView = KeyboardStripPreferredHeight() + StatusLinePreferredHeight();

// The bounds include the window's position, so the differences are taken: moving the window does
// not change the result.
void ContentSize(WindowRef window, int* width, int* height) {
  Rect bounds{};
  GetWindowBounds(window, kWindowContentRgn, &bounds);
  *width = bounds.right - bounds.left;
  *height = bounds.bottom - bounds.top;
}

class EditorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mPath was constructed before SetUp runs, so this scan already looks in the test folder.
    TBRescanComponents();
    ASSERT_EQ(CreateNibReference(CFSTR("main"), &mNib), noErr);
    mController = new AUEditWindowController(nullptr, mNib);
    // The controller gets the address of mController and sets it to null when it goes away.
    // Without this, TearDown would delete a second time a controller that a test has already
    // ended.
    mController->SetOwnerReference(&mController);
    // Borrowed from the controller, so it must not be used once the controller is gone.
    mWindow = mController->mEditWindow;
  }
  void TearDown() override {
    // Does nothing if the controller has already ended and cleared the pointer. Otherwise it goes
    // first, while the unit its view works on is still open and the nib it was given still exists.
    delete mController;
    for (AudioUnit unit : mUnits) CloseComponent(unit);
    DisposeNibReference(mNib);
  }

  // Finds a unit by type, subtype and maker; the zero flags and mask leave the flags out of the
  // match. The check is not fatal because gtest's ASSERT macros cannot be used in a function that
  // returns a value. The unit is kept in mUnits, so tests do not close it themselves.
  AudioUnit OpenUnit(OSType subtype) {
    ComponentDescription looking = {'aumu', subtype, 'Kwv0', 0, 0};
    Component component = FindNextComponent(nullptr, &looking);
    EXPECT_NE(component, nullptr) << "test unit missing";
    AudioUnit unit = nullptr;
    OpenAComponent(component, &unit);
    mUnits.push_back(unit);
    return unit;
  }

  ScopedEnv mPath{"KORVANI_COMPONENT_PATH", kComponents.c_str()};
  IBNibRef mNib = nullptr;
  AUEditWindowController* mController = nullptr;
  AUEditWindow* mWindow = nullptr;
  std::vector<AudioUnit> mUnits;
};

// One row of the view table: the unit to open, whether the generic view is forced, and the subtype
// of the view that must result.
struct ViewChoice {
  const char* name;
  OSType unitSubtype;
  bool forceGeneric;
  OSType expectedView;
};

class EditorViewChoiceTest : public EditorWindowTest, public ::testing::WithParamInterface<ViewChoice> {};

TEST_P(EditorViewChoiceTest, OpensTheExpectedView) {
  const ViewChoice& choice = GetParam();
  mWindow->SetUnit(OpenUnit(choice.unitSubtype), choice.forceGeneric);
  ASSERT_NE(mWindow->GetView(), nullptr);
  ASSERT_NE(mWindow->GetViewControl(), nullptr);
  EXPECT_NE(mWindow->GetResizeHandler(), nullptr);
  EXPECT_EQ(SubtypeOf(mWindow->GetView()), choice.expectedView);
}

// The two 'tviw' rows use the same unit: unforced it gives 'tvw1', forced it gives 'gnrc', so the
// flag alone makes the difference. The name becomes part of the test's name, so it must be unique
// and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Views, EditorViewChoiceTest,
                         ::testing::Values(ViewChoice{"NoViewListGetsGeneric", 'Kwvp', false, 'gnrc'},
                                           ViewChoice{"ListShorterThanOneRecordGetsGeneric", 'tsht', false, 'gnrc'},
                                           ViewChoice{"FirstOfSeveralViews", 'tviw', false, 'tvw1'},
                                           ViewChoice{"ForcedGenericAsksNothing", 'tviw', true, 'gnrc'}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorWindowTest, ViewIsOfferedTheAreaAboveTheStripAndTheWindowFollowsTheViewSizeExactly) {
  ControlRef root = nullptr;
  ASSERT_EQ(GetRootControl(mWindow->GetWindowRef(), &root), noErr);
  Rect rootBounds{};
  // Read before SetUnit, because the window then takes the view's size and the area that was
  // offered could no longer be worked out.
  GetControlBounds(root, &rootBounds);

  mWindow->SetUnit(OpenUnit('tviw'), false);

  ViewRecord view = LastView();
  EXPECT_EQ(view.location.x, 0.0f);
  EXPECT_EQ(view.location.y, 0.0f);
  EXPECT_EQ(view.size.x, static_cast<Float32>(rootBounds.right));
  EXPECT_EQ(view.size.y, static_cast<Float32>(rootBounds.bottom - kBelowView));

  int width = 0, height = 0;
  ContentSize(mWindow->GetWindowRef(), &width, &height);
  // The test view makes itself 520 by 250 whatever it was offered; the window takes the width as
  // it is and adds the strip and status line to the height.
  EXPECT_EQ(width, 520);
  EXPECT_EQ(height, 250 + kBelowView);
  TBGetContentSize(mWindow->GetWindowRef(), &width, &height);
  EXPECT_EQ(width, 520);
  EXPECT_EQ(height, 250 + kBelowView);
  Rect strip{}, line{};
  GetControlBounds(mWindow->GetKeyboardStrip(), &strip);
  GetControlBounds(mWindow->GetStatusLine(), &line);
  // From top to bottom the content is the view from 0 to 250, the strip from there for its
  // preferred height, then the status line down to the content's bottom edge, with no gaps.
  EXPECT_EQ(250, strip.top) << "under the view";
  EXPECT_EQ(0, strip.left);
  EXPECT_EQ(520, strip.right);
  EXPECT_EQ(250 + KeyboardStripPreferredHeight(), strip.bottom);
  EXPECT_EQ(strip.bottom, line.top);
  EXPECT_EQ(250 + kBelowView, line.bottom);
  EXPECT_EQ(520, line.right);
}

// A view without a size is still opened and has a control, but its size must not be applied, or
// the content would shrink to nothing above the strip.
TEST_F(EditorWindowTest, ZeroSizedViewLeavesTheWindowAlone) {
  int widthBefore = 0, heightBefore = 0;
  ContentSize(mWindow->GetWindowRef(), &widthBefore, &heightBefore);
  mWindow->SetUnit(OpenUnit('tzer'), false);
  ASSERT_NE(mWindow->GetViewControl(), nullptr);
  EXPECT_EQ(SubtypeOf(mWindow->GetView()), 'tvw0');
  int width = 0, height = 0;
  ContentSize(mWindow->GetWindowRef(), &width, &height);
  EXPECT_EQ(width, widthBefore);
  EXPECT_EQ(height, heightBefore);
}

TEST_F(EditorWindowTest, WindowFollowsTheViewWhenItChangesItsBounds) {
  mWindow->SetUnit(OpenUnit('tviw'), false);
  // A Rect lists top, left, bottom, right, so this is 640 wide and 310 high.
  const Rect larger = {0, 0, 310, 640};
  SetControlBounds(mWindow->GetViewControl(), &larger);
  TBProcessEvents(10);
  int width = 0, height = 0;
  ContentSize(mWindow->GetWindowRef(), &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 310 + kBelowView);

  // Smaller than both earlier sizes, so the window must also follow downwards and take the strip
  // along to top 120 and width 200.
  const Rect smaller = {0, 0, 120, 200};
  SetControlBounds(mWindow->GetViewControl(), &smaller);
  TBProcessEvents(10);
  ContentSize(mWindow->GetWindowRef(), &width, &height);
  EXPECT_EQ(width, 200);
  EXPECT_EQ(height, 120 + kBelowView);
  Rect strip{};
  GetControlBounds(mWindow->GetKeyboardStrip(), &strip);
  EXPECT_EQ(120, strip.top);
  EXPECT_EQ(200, strip.right);
}

Rect AvailableArea(WindowRef window) {
  Rect area{};
  EXPECT_EQ(TBGetWindowAvailableBounds(window, &area), noErr);
  return area;
}

TEST_F(EditorWindowTest, AViewLargerThanTheScreenScrollsInAWindowKeptOnItAndIsWholeAgainWhenItFits) {
  WindowRef window = mWindow->GetWindowRef();
  mWindow->SetUnit(OpenUnit('tviw'), false);
  EXPECT_EQ(mWindow->GetScrollView(), nullptr) << "a view that fits is shown as it is";
  const Rect area = AvailableArea(window);
  // The view exceeds the usable area both ways whatever the screen: with an area 1024 wide it is
  // 1424 wide. The casts are there because a Rect holds shorts.
  const short viewWidth = static_cast<short>(area.right - area.left + 400);
  const short viewHeight = static_cast<short>(area.bottom - area.top + 300);
  const Rect large = {0, 0, viewHeight, viewWidth};
  SetControlBounds(mWindow->GetViewControl(), &large);
  // A check box at the view's far right, out of sight until the bar is clicked.
  ControlRef box = nullptr;
  // The box is 100 wide and ends 20 before the view's right edge. In a view 1424 wide it runs from
  // 1304 to 1404, beyond a screen area of 1024.
  const Rect boxBounds = {20, static_cast<short>(viewWidth - 120), 44, static_cast<short>(viewWidth - 20)};
  ASSERT_EQ(CreateCheckBoxControl(window, &boxBounds, CFSTR("Far"), 0, true, &box), noErr);
  // Embedded in the view, the box moves with it when it scrolls.
  EmbedControl(box, mWindow->GetViewControl());
  mWindow->Show(true);
  TBProcessEvents(10);

  ControlRef scroll = mWindow->GetScrollView();
  ASSERT_NE(scroll, nullptr);
  Rect structure{}, shown{}, strip{}, line{};
  GetWindowBounds(window, kWindowStructureRgn, &structure);
  // The structure region takes in the title bar and frame, so the whole window must be on the
  // screen, not just its content.
  EXPECT_TRUE(Inside(structure, area)) << structure.left << "," << structure.top << " " << structure.right << ","
                                       << structure.bottom;
  GetControlBounds(scroll, &shown);
  GetControlBounds(mWindow->GetKeyboardStrip(), &strip);
  GetControlBounds(mWindow->GetStatusLine(), &line);
  int width = 0, height = 0;
  ContentSize(window, &width, &height);
  EXPECT_EQ(shown.right, width);
  EXPECT_EQ(shown.bottom, strip.top) << "the strip stays in sight under the view";
  EXPECT_EQ(line.bottom, height);

  // Fatal on failure, since the click below is aimed at the place where the box is then shown.
  ASSERT_TRUE(ScrollRightUntilShown(window, scroll, box));
  Rect view{}, boxShown{};
  GetControlBounds(mWindow->GetViewControl(), &view);
  EXPECT_LT(view.left, 0) << "scrolling moves the view";
  // An unchanged width with a negative left edge means the view was moved and not made narrower.
  EXPECT_EQ(view.right - view.left, viewWidth);
  GetControlBounds(box, &boxShown);
  const auto x = static_cast<SInt16>(boxShown.left + 8);  // on its box
  const auto y = static_cast<SInt16>((boxShown.top + boxShown.bottom) / 2);
  TBMouseAsUser(window, x, y, 0);
  TBMouseAsUser(window, x, y, 2);
  TBProcessEvents(5);
  // The box was created with value 0, so 1 can come only from the click at its scrolled position.
  EXPECT_EQ(GetControl32BitValue(box), 1) << "the control at the far right took the click";

  // A view that grows from where it is shown, as the polysynth's does for Show Advanced, stays at
  // the top left of the scroll view: it is not shifted by what was scrolled (which would cut off
  // its left part for good).
  Rect taller = view;
  // Starts from the bounds as shown, with the negative left edge, and moves just the bottom edge.
  taller.bottom = static_cast<short>(taller.bottom + 40);
  SetControlBounds(mWindow->GetViewControl(), &taller);
  TBProcessEvents(10);
  Rect grown{};
  GetControlBounds(mWindow->GetViewControl(), &grown);
  // The left edge may come back towards 0 but not go further left, which would apply the scrolled
  // distance twice, nor pass 0, which would leave a gap beside the view.
  EXPECT_GE(grown.left, view.left);
  EXPECT_LE(grown.left, 0);
  EXPECT_EQ(grown.right - grown.left, viewWidth);
  EXPECT_EQ(grown.bottom - grown.top, viewHeight + 40);

  const Rect small = {0, 0, 200, 300};
  SetControlBounds(mWindow->GetViewControl(), &small);
  TBProcessEvents(10);
  EXPECT_EQ(mWindow->GetScrollView(), nullptr) << "a view that fits again is shown without the scroll view";
  // The view was scrolled before, so its corner must be back at 0, 0 once it sits in the window
  // directly.
  GetControlBounds(mWindow->GetViewControl(), &view);
  EXPECT_EQ(view.left, 0);
  EXPECT_EQ(view.top, 0);
  ContentSize(window, &width, &height);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 200 + kBelowView);
}

TEST_F(EditorWindowTest, ResizeHandlerTakesOnlyBoundsChangedEvents) {
  mWindow->SetUnit(OpenUnit('tviw'), false);
  AUEditWindow::ResizeControlHandler* handler = mWindow->GetResizeHandler();
  ASSERT_NE(handler, nullptr);
  EventRef boundsChanged = nullptr, valueChanged = nullptr, command = nullptr;
  // The three events differ step by step: the right class and kind, the right class with another
  // kind, and another class.
  CreateEvent(nullptr, kEventClassControl, kEventControlBoundsChanged, 0, 0, &boundsChanged);
  CreateEvent(nullptr, kEventClassControl, kEventControlValueFieldChanged, 0, 0, &valueChanged);
  CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &command);
  EXPECT_TRUE(handler->HandleEvent(boundsChanged));
  EXPECT_FALSE(handler->HandleEvent(valueChanged));
  EXPECT_FALSE(handler->HandleEvent(command));
  ReleaseEvent(boundsChanged);
  ReleaseEvent(valueChanged);
  ReleaseEvent(command);
}

TEST_F(EditorWindowTest, ClosingTheViewTwiceClosesItOnce) {
  mWindow->SetUnit(OpenUnit('tviw'), false);
  // Read with the view open, so the count does not include it yet and the first close must add
  // exactly one.
  int closedBefore = LastView().closed;
  mWindow->CloseView();
  EXPECT_EQ(mWindow->GetView(), nullptr);
  EXPECT_EQ(mWindow->GetViewControl(), nullptr);
  EXPECT_EQ(mWindow->GetResizeHandler(), nullptr);
  EXPECT_EQ(LastView().closed, closedBefore + 1);
  mWindow->CloseView();
  EXPECT_EQ(LastView().closed, closedBefore + 1);
}

TEST_F(EditorWindowTest, NewUnitClosesTheOldViewFirst) {
  mWindow->SetUnit(OpenUnit('tviw'), false);
  // Taken while the first view is open. The second SetUnit must raise both counts by one: the old
  // view closed and the new one created.
  ViewRecord first = LastView();
  mWindow->SetUnit(OpenUnit('tviw'), false);
  ViewRecord second = LastView();
  EXPECT_EQ(second.closed, first.closed + 1);
  EXPECT_EQ(second.created, first.created + 1);
  // The old view's pane is gone: the window holds one view of 520 x 250 again.
  int width = 0, height = 0;
  ContentSize(mWindow->GetWindowRef(), &width, &height);
  EXPECT_EQ(width, 520);
  EXPECT_EQ(height, 250 + kBelowView);
}

TEST_F(EditorWindowTest, DeletingTheControllerClosesTheViewAndTheWindow) {
  mWindow->SetUnit(OpenUnit('tviw'), false);
  // Counted with the editor window still open, so one fewer must be left afterwards.
  UInt32 windows = TBCountLiveWindows();
  int closedBefore = LastView().closed;
  delete mController;
  // Disposed windows are freed once control is back in the event loop, so it runs before they are
  // counted.
  TBProcessEvents(10);
  EXPECT_EQ(mController, nullptr) << "the owner's reference is cleared";
  EXPECT_EQ(LastView().closed, closedBefore + 1);
  EXPECT_EQ(TBCountLiveWindows(), windows - 1);
}

TEST_F(EditorWindowTest, UserClosingTheWindowDisposesTheControllerAndTellsTheOwner) {
  mWindow->SetUnit(OpenUnit('tviw'), false);
  mWindow->Show(true);
  EXPECT_TRUE(IsWindowVisible(mWindow->GetWindowRef()));
  // Goes through the close box as a user would. The controller disposes of itself, and the cleared
  // pointer keeps TearDown from deleting it again.
  ASSERT_EQ(TBClickCloseBox(mWindow->GetWindowRef()), noErr);
  TBProcessEvents(10);
  EXPECT_EQ(mController, nullptr);
}

// No unit is opened: the window exists from the controller's construction and can be shown without
// a view.
TEST_F(EditorWindowTest, ShowAndHide) {
  mWindow->Show(true);
  EXPECT_TRUE(IsWindowVisible(mWindow->GetWindowRef()));
  mWindow->Show(false);
  EXPECT_FALSE(IsWindowVisible(mWindow->GetWindowRef()));
}

}  // namespace
