// The instrument editor window with real views: which view opens, and that the window's
// content area follows the view's size exactly.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "support/TempDir.h"
#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingUI.h"

namespace {

using testsupport::ScopedEnv;

const std::string kComponents = KORVANI_TEST_COMPONENTS_DIR "/a";

struct ViewRecord {
  Float32Point location{};
  Float32Point size{};
  int created = 0;
  int closed = 0;
};

ViewRecord LastView() {
  ViewRecord record;
  void* library = dlopen((kComponents + "/korvani-test-components.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return record;
  auto get = reinterpret_cast<void (*)(Float32Point*, Float32Point*, int*, int*)>(dlsym(library, "TestViewLastCreate"));
  if (get != nullptr) get(&record.location, &record.size, &record.created, &record.closed);
  dlclose(library);
  return record;
}

OSType SubtypeOf(ComponentInstance instance) {
  ComponentDescription description{};
  GetComponentInfo(GetComponentFromInstance(instance), &description, nullptr, nullptr, nullptr);
  return description.componentSubType;
}

// The keyboard strip and the status line sit under the view, as wide as it.
const int kBelowView = KeyboardStripPreferredHeight() + StatusLinePreferredHeight();

void ContentSize(WindowRef window, int* width, int* height) {
  Rect bounds{};
  GetWindowBounds(window, kWindowContentRgn, &bounds);
  *width = bounds.right - bounds.left;
  *height = bounds.bottom - bounds.top;
}

class EditorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TBRescanComponents();
    ASSERT_EQ(CreateNibReference(CFSTR("main"), &mNib), noErr);
    mController = new AUEditWindowController(nullptr, mNib);
    mController->SetOwnerReference(&mController);
    mWindow = mController->mEditWindow;
  }
  void TearDown() override {
    delete mController;
    for (AudioUnit unit : mUnits) CloseComponent(unit);
    DisposeNibReference(mNib);
  }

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
  GetControlBounds(root, &rootBounds);

  mWindow->SetUnit(OpenUnit('tviw'), false);

  ViewRecord view = LastView();
  EXPECT_EQ(view.location.x, 0.0f);
  EXPECT_EQ(view.location.y, 0.0f);
  EXPECT_EQ(view.size.x, static_cast<Float32>(rootBounds.right));
  EXPECT_EQ(view.size.y, static_cast<Float32>(rootBounds.bottom - kBelowView));

  int width = 0, height = 0;
  ContentSize(mWindow->GetWindowRef(), &width, &height);
  EXPECT_EQ(width, 520);
  EXPECT_EQ(height, 250 + kBelowView);
  TBGetContentSize(mWindow->GetWindowRef(), &width, &height);
  EXPECT_EQ(width, 520);
  EXPECT_EQ(height, 250 + kBelowView);
  Rect strip{}, line{};
  GetControlBounds(mWindow->GetKeyboardStrip(), &strip);
  GetControlBounds(mWindow->GetStatusLine(), &line);
  EXPECT_EQ(250, strip.top) << "under the view";
  EXPECT_EQ(0, strip.left);
  EXPECT_EQ(520, strip.right);
  EXPECT_EQ(250 + KeyboardStripPreferredHeight(), strip.bottom);
  EXPECT_EQ(strip.bottom, line.top);
  EXPECT_EQ(250 + kBelowView, line.bottom);
  EXPECT_EQ(520, line.right);
}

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
  const Rect larger = {0, 0, 310, 640};
  SetControlBounds(mWindow->GetViewControl(), &larger);
  TBProcessEvents(10);
  int width = 0, height = 0;
  ContentSize(mWindow->GetWindowRef(), &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 310 + kBelowView);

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

TEST_F(EditorWindowTest, ResizeHandlerTakesOnlyBoundsChangedEvents) {
  mWindow->SetUnit(OpenUnit('tviw'), false);
  AUEditWindow::ResizeControlHandler* handler = mWindow->GetResizeHandler();
  ASSERT_NE(handler, nullptr);
  EventRef boundsChanged = nullptr, valueChanged = nullptr, command = nullptr;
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
  UInt32 windows = TBCountLiveWindows();
  int closedBefore = LastView().closed;
  delete mController;
  TBProcessEvents(10);
  EXPECT_EQ(mController, nullptr) << "the owner's reference is cleared";
  EXPECT_EQ(LastView().closed, closedBefore + 1);
  EXPECT_EQ(TBCountLiveWindows(), windows - 1);
}

TEST_F(EditorWindowTest, UserClosingTheWindowDisposesTheControllerAndTellsTheOwner) {
  mWindow->SetUnit(OpenUnit('tviw'), false);
  mWindow->Show(true);
  EXPECT_TRUE(IsWindowVisible(mWindow->GetWindowRef()));
  ASSERT_EQ(TBClickCloseBox(mWindow->GetWindowRef()), noErr);
  TBProcessEvents(10);
  EXPECT_EQ(mController, nullptr);
}

TEST_F(EditorWindowTest, ShowAndHide) {
  mWindow->Show(true);
  EXPECT_TRUE(IsWindowVisible(mWindow->GetWindowRef()));
  mWindow->Show(false);
  EXPECT_FALSE(IsWindowVisible(mWindow->GetWindowRef()));
}

}  // namespace
