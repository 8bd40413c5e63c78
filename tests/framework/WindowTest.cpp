// XWindow and XControl against real windows and controls of the nib "main".
#include <gtest/gtest.h>

#include <vector>

#include "EventTesting.h"
#include "framework/XControl.h"
#include "framework/XControlListener.h"
#include "framework/XWindow.h"
#include "toolbox/Controls.h"
#include "toolbox/Nib.h"

using namespace frameworktest;

namespace {

// Counts what reaches it; Close deletes it (and, when it owns one, its window) as the
// editor's controller does.
class CountingController : public XController {
 public:
  // The answer is fixed for the controller's whole life, so a test picks up front whether
  // HandleCommand claims every command or refuses every one.
  explicit CountingController(bool answer = false) : XController(nullptr), mAnswer(answer) {}
  // destroyed points at a counter outside the object, usually a local of the test, because the
  // controller's own members cannot be read once it is gone. Deleting a null ownedWindow does
  // nothing, so a controller on the stack that owns no window ends here without effect.
  ~CountingController() override {
    if (destroyed != nullptr) ++*destroyed;
    delete ownedWindow;
  }
  // The count goes up before XController::Close runs, since with deleteOnClose that call ends in
  // the deletion of this object and no member may be touched after it.
  void Close() override {
    ++*closes;
    if (deleteOnClose) XController::Close();
  }
  // The command is recorded before the answer is given, so commands also shows those the
  // controller refused.
  bool HandleCommand(UInt32 commandID) override {
    commands.push_back(commandID);
    return mAnswer;
  }

  // Points at the controller's own counter, so *closes may be read only while the controller
  // lives. Tests that let it delete itself read destroyed instead.
  int* closes = &mCloses;
  int* destroyed = nullptr;
  bool deleteOnClose = false;
  // Owned: the destructor deletes it. It must come from new, and no one else may delete it.
  XWindow* ownedWindow = nullptr;
  std::vector<UInt32> commands;

 private:
  bool mAnswer;
  int mCloses = 0;
};

// Keeps every notification in order, repeats included, so a test can check both how many arrived
// and which control they named.
class Listener : public XControlListener {
 public:
  void ValueChanged(XControl* control) override { changed.push_back(control); }
  std::vector<XControl*> changed;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateNibReference(CFSTR("main"), &mNib), noErr); }
  // Objects local to the test body are already destroyed here. The short event loop run lets the
  // toolbox finish with windows that were disposed before the next test starts.
  void TearDown() override {
    DisposeNibReference(mNib);
    RunEventLoopBriefly();
  }
  // A controller that owns a window of the nib and deletes itself and the window when closed,
  // as the editor's does; destroyed counts its end.
  CountingController* WindowOwner(int* destroyed) {
    // The controller comes first because the window takes a pointer to it, and the window is then
    // stored back so that the controller's destructor can delete it. The caller must not delete
    // the result after a close.
    auto* controller = new CountingController;
    controller->destroyed = destroyed;
    controller->deleteOnClose = true;
    controller->ownedWindow = new XWindow(controller, mNib, CFSTR("EditWindow"));
    return controller;
  }
  IBNibRef mNib = nullptr;
};

constexpr EventTypeSpec kValueChanged{kEventClassControl, kEventControlValueFieldChanged};

}  // namespace

TEST_F(WindowTest, CloseEventGoesToTheControllerOnceAndIsHandled) {
  // deleteOnClose stays false, so both stack objects survive the two closes and the counter can
  // still be read.
  CountingController controller;
  XWindow window(&controller, mNib, CFSTR("EditWindow"));
  EventRef close = MakeEvent(kEventClassWindow, kEventWindowClose);
  // Calls the handler directly with the window as its user data, which shows the handler's own
  // result without any default handling behind it.
  EXPECT_EQ(XEventHandler::EventHandlerProc(nullptr, close, &window), noErr);
  ReleaseEvent(close);
  EXPECT_EQ(*controller.closes, 1);

  // The same event through the dispatcher must add exactly one more close, taking the count from 1
  // to 2. A handler installed twice would show here as 3.
  EXPECT_EQ(Send(MakeEvent(kEventClassWindow, kEventWindowClose), GetWindowEventTarget(window.GetWindowRef())), noErr);
  EXPECT_EQ(*controller.closes, 2);
  EXPECT_NE(GetWindowEventTarget(window.GetWindowRef()), nullptr) << "the controller kept the window";
}

TEST_F(WindowTest, CloseEventWithoutControllerIsLeftToTheDefaultHandling) {
  auto* window = new XWindow(nullptr, mNib, CFSTR("EditWindow"));
  WindowRef ref = window->GetWindowRef();
  EventRef close = MakeEvent(kEventClassWindow, kEventWindowClose);
  // Without a controller the handler declines the event, which is what lets the toolbox's default
  // close run when the event is dispatched. The direct call here has no default handling behind
  // it, so the window itself still exists.
  EXPECT_EQ(XEventHandler::EventHandlerProc(nullptr, close, window), eventNotHandledErr);
  ReleaseEvent(close);

  auto* second = new XWindow(nullptr, mNib, CFSTR("EditWindow"));
  ShowWindow(second->GetWindowRef());
  // Through the dispatcher the default handling takes the close and disposes the window.
  EXPECT_EQ(Send(MakeEvent(kEventClassWindow, kEventWindowClose), GetWindowEventTarget(second->GetWindowRef())), noErr);
  // The object has dropped its reference, so its destructor has nothing left to dispose of a
  // second time.
  EXPECT_EQ(second->GetWindowRef(), nullptr);
  RunEventLoopBriefly();
  delete second;  // must not touch the disposed window or its handler
  delete window;
  DisposeWindow(ref);  // the object let go of it when the close was left to the toolbox
}

TEST_F(WindowTest, ClosePathDeletesControllerAndWindowFromInsideTheHandler) {
  int destroyed = 0;
  CountingController* controller = WindowOwner(&destroyed);
  // Taken before the close, because the controller and its XWindow are both gone once Send
  // returns. Afterwards the reference is only compared, not used through the deleted objects.
  WindowRef window = controller->ownedWindow->GetWindowRef();
  ShowWindow(window);
  ASSERT_EQ(FrontWindow(), window);

  EXPECT_EQ(Send(MakeEvent(kEventClassWindow, kEventWindowClose), GetWindowEventTarget(window)), noErr);
  // Exactly 1: the controller was deleted while its window's handler was still on the call stack,
  // and only once.
  EXPECT_EQ(destroyed, 1);
  RunEventLoopBriefly();  // the toolbox frees the window now; the sanitizer sees any late touch
  EXPECT_NE(FrontWindow(), window);
}

TEST_F(WindowTest, CloseBoxClickRunsTheSameClosePath) {
  XWindow other(nullptr, mNib, CFSTR("EditWindow"));  // not the last window: no 'quit' follows
  ShowWindow(other.GetWindowRef());
  int destroyed = 0;
  CountingController* controller = WindowOwner(&destroyed);
  WindowRef window = controller->ownedWindow->GetWindowRef();
  ShowWindow(window);
  ASSERT_EQ(TBClickCloseBox(window), noErr);
  EXPECT_EQ(destroyed, 1);
  RunEventLoopBriefly();
  EXPECT_EQ(FrontWindow(), other.GetWindowRef());
}

TEST_F(WindowTest, CommandEventsAtTheWindowTravelOnToTheApplication) {
  // Built to answer true, so a command that did reach this controller would be claimed as well as
  // recorded.
  CountingController controller(true);
  XWindow window(&controller, mNib, CFSTR("EditWindow"));
  auto* application = new CommandRecorder;
  const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
  application->WantEventTypes(GetApplicationEventTarget(), 1, &command);

  // 'Clos' is the command that closes when passed to HandleCommand directly, so sending it as an
  // event proves that the event route does not go through there.
  for (UInt32 id : {UInt32{'Clos'}, UInt32{'abcd'}})
    EXPECT_EQ(Send(MakeCommandEvent(id), GetWindowEventTarget(window.GetWindowRef())), noErr);
  EXPECT_EQ(application->commands, (std::vector<UInt32>{'Clos', 'abcd'}));
  EXPECT_EQ(*controller.closes, 0);
  EXPECT_TRUE(controller.commands.empty()) << "the window's HandleCommand is not reached from events";
  delete application;
}

TEST_F(WindowTest, HandleCommandClosesOnlyOnUpperCaseClos) {
  struct Case {
    UInt32 command;
    bool controllerAnswer;
    bool expected;
    int closes;
  };
  // 'Clos' closes and returns true whatever the controller would answer. Any other command returns
  // the controller's answer, so 'clos' gives false or true depending only on controllerAnswer.
  for (const Case& c : {Case{'Clos', false, true, 1}, Case{'clos', false, false, 0}, Case{'clos', true, true, 0},
                        Case{'abcd', true, true, 0}}) {
    CountingController controller(c.controllerAnswer);
    XWindow window(&controller, mNib, CFSTR("EditWindow"));
    EXPECT_EQ(window.HandleCommand(c.command), c.expected);
    EXPECT_EQ(*controller.closes, c.closes);
    // 'Clos' is consumed by the window and leaves commands empty; each other command is passed to
    // the controller once.
    EXPECT_EQ(controller.commands.size(), c.closes == 1 ? 0u : 1u);
  }
  // With no controller there is no one to close or to ask, so even 'Clos' is refused.
  XWindow orphan(nullptr, mNib, CFSTR("EditWindow"));
  EXPECT_FALSE(orphan.HandleCommand('Clos'));
  EXPECT_FALSE(orphan.HandleCommand('abcd'));
}

TEST_F(WindowTest, CommandFromInsideTheCloseHandlerClosesOnce) {
  int destroyed = 0;
  CountingController* controller = WindowOwner(&destroyed);
  // The call deletes the controller, and with it the window whose method is running, so the result
  // must not depend on any member after the close. The controller pointer dangles from here on.
  EXPECT_TRUE(controller->ownedWindow->HandleCommand('Clos'));
  EXPECT_EQ(destroyed, 1);
}

TEST_F(WindowTest, MissingWindowOrControlThrowsTheStatus) {
  // A catch clause does not convert between arithmetic types, so the constructor has to throw
  // exactly a long to be caught here.
  try {
    XWindow window(nullptr, mNib, CFSTR("NoSuchWindow"));
    ADD_FAILURE() << "no exception";
  } catch (long status) {
    EXPECT_NE(status, 0);
  }
  // This window does exist in the nib, so the exception below can only come from looking up the
  // control.
  XWindow window(nullptr, mNib, CFSTR("MIDIFilesWindow"));
  try {
    XControl control(&window, 'none', 7);
    ADD_FAILURE() << "no exception";
  } catch (long status) {
    EXPECT_EQ(status, static_cast<long>(errUnknownControl));
  }
}

TEST_F(WindowTest, SecondWantEventTypesWidensTheFirstHandlerOnly) {
  XWindow first(nullptr, mNib, CFSTR("EditWindow"));
  XWindow second(nullptr, mNib, CFSTR("EditWindow"));
  CommandRecorder recorder;
  const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
  const EventTypeSpec custom{'test', 1};
  recorder.WantEventTypes(GetWindowEventTarget(first.GetWindowRef()), 1, &command);
  // The recorder already has a handler, so this call only adds the custom type to it; the second
  // target is ignored.
  recorder.WantEventTypes(GetWindowEventTarget(second.GetWindowRef()), 1, &custom);

  Send(MakeEvent('test', 1), GetWindowEventTarget(first.GetWindowRef()));
  EXPECT_EQ(recorder.events, 1) << "the added type reaches the handler on the first target";
  Send(MakeEvent('test', 1), GetWindowEventTarget(second.GetWindowRef()));
  Send(MakeCommandEvent('abcd'), GetWindowEventTarget(second.GetWindowRef()));
  EXPECT_EQ(recorder.events, 1) << "no handler was installed on the second target";
}

TEST_F(WindowTest, DeletingTheWindowObjectDisposesItsWindow) {
  auto* window = new XWindow(nullptr, mNib, CFSTR("EditWindow"));
  // Kept because the object is deleted below, and the checks then ask the toolbox what has become
  // of the window.
  WindowRef ref = window->GetWindowRef();
  ShowWindow(ref);
  ASSERT_EQ(FrontWindow(), ref);
  delete window;
  EXPECT_NE(FrontWindow(), ref);
  EXPECT_EQ(GetWindowEventTarget(ref), nullptr);
  RunEventLoopBriefly();
}

TEST_F(WindowTest, ValueChangedReachesTheListenerOfARegisteredControl) {
  XWindow window(nullptr, mNib, CFSTR("MIDIFilesWindow"));
  XControl control(&window, 'stat', 1);
  Listener listener;
  control.SetListener(&listener);
  control.WantEventTypes(GetControlEventTarget(control.GetControlRef()), 1, &kValueChanged);
  const EventTypeSpec boundsChanged{kEventClassControl, kEventControlBoundsChanged};
  // Registered as well, so that bounds events really do reach the control's handler and the
  // listener's silence is the handler's choice.
  control.WantEventTypes(GetControlEventTarget(control.GetControlRef()), 1, &boundsChanged);

  EXPECT_EQ(Send(MakeEvent(kEventClassControl, kEventControlValueFieldChanged),
                 GetControlEventTarget(control.GetControlRef())),
            noErr);
  ASSERT_EQ(listener.changed.size(), 1u);
  EXPECT_EQ(listener.changed[0], &control);

  // A real bounds change sends kind 154, which is not the listener's business.
  Rect bounds{};
  GetControlBounds(control.GetControlRef(), &bounds);
  bounds.right += 10;
  SetControlBounds(control.GetControlRef(), &bounds);
  EventRef event = MakeEvent(kEventClassControl, kEventControlBoundsChanged);
  // Called directly to see the result: the handler declines a kind it has no use for, and the
  // listener's count stays at 1.
  EXPECT_EQ(XEventHandler::EventHandlerProc(nullptr, event, &control), eventNotHandledErr);
  ReleaseEvent(event);
  EXPECT_EQ(listener.changed.size(), 1u);
}

TEST_F(WindowTest, ControlWithoutListenerHandlesNothingAndStaysWhenDestroyed) {
  XWindow window(nullptr, mNib, CFSTR("MIDIFilesWindow"));
  auto* control = new XControl(&window, 'stat', 1);
  ControlRef ref = control->GetControlRef();
  // The control carries a pointer back to its object in its reference value.
  EXPECT_EQ(GetControlReference(ref), static_cast<SRefCon>(control));
  EventRef event = MakeEvent(kEventClassControl, kEventControlValueFieldChanged);
  EXPECT_EQ(XEventHandler::EventHandlerProc(nullptr, event, control), eventNotHandledErr);
  ReleaseEvent(event);
  // Installed only now, so that deleting the object below has a handler to take away.
  control->WantEventTypes(GetControlEventTarget(ref), 1, &kValueChanged);
  delete control;

  ControlRef again = nullptr;
  const ControlID id{'stat', 1};
  // The window owns the control, so looking it up by the same ID still finds the same reference
  // after the object is deleted.
  EXPECT_EQ(GetControlByID(window.GetWindowRef(), &id, &again), noErr);
  EXPECT_EQ(again, ref);
  // The handler went with the object: the event finds no one to tell.
  EXPECT_EQ(Send(MakeEvent(kEventClassControl, kEventControlValueFieldChanged), GetControlEventTarget(ref)),
            eventNotHandledErr);
}
