// Controllers, the command chain, ThrowIfError and the event handler callback.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "EventTesting.h"
#include "framework/ThrowIfError.h"
#include "framework/XController.h"
#include "framework/XEventHandler.h"

using namespace frameworktest;

namespace {

// Tests how commands travel: up a chain of controllers until one takes them, and from an event
// through the handler callback to HandleCommand. ChainLink and the recorder keep the commands they
// were asked about, so a test can see the route as well as the answer. Errors travel as exceptions
// of type long, which HandleEvent lets out and the event dispatcher turns into "not handled".
class ChainLink : public XController {
 public:
  ChainLink(XController* parent, std::set<UInt32> handles) : XController(parent), mHandles(std::move(handles)) {}
  bool HandleCommand(UInt32 commandID) override {
    // Recorded before the decision, so the list also holds commands that are passed on to the
    // parent.
    asked.push_back(commandID);
    if (mHandles.count(commandID) != 0) return true;
    return XController::HandleCommand(commandID);
  }
  std::vector<UInt32> asked;

 private:
  std::set<UInt32> mHandles;
};

// Counts its destruction in a variable of the test's, as a deleted object cannot be asked. That
// variable must outlive the object.
class Tracked : public XController {
 public:
  explicit Tracked(int* destroyed) : XController(nullptr), mDestroyed(destroyed) {}
  ~Tracked() override { ++*mDestroyed; }

 private:
  int* mDestroyed;
};

}  // namespace

TEST(XControllerTest, ChainOfThreePassesCommandsUpToTheOneThatHandlesThem) {
  ChainLink top(nullptr, {'topc'});
  ChainLink middle(&top, {'midc'});
  // Handles nothing itself, so what is sent to it has to climb: 'topc' passes through middle to
  // top, while 'midc' stops at middle.
  ChainLink bottom(&middle, {});

  EXPECT_TRUE(bottom.HandleCommand('topc'));
  EXPECT_EQ(top.asked, std::vector<UInt32>{'topc'});
  EXPECT_EQ(middle.asked, std::vector<UInt32>{'topc'});

  EXPECT_TRUE(bottom.HandleCommand('midc'));
  EXPECT_EQ(top.asked.size(), 1u) << "a command handled lower down must not go further up";

  // Taken by none of the three. It still reaches top, whose missing parent ends the chain with
  // false.
  EXPECT_FALSE(bottom.HandleCommand('none'));
  EXPECT_EQ(top.asked.back(), UInt32{'none'});
}

TEST(XControllerTest, WithoutParentNothingIsHandled) {
  XController lone(nullptr);
  EXPECT_FALSE(lone.HandleCommand('quit'));
  EXPECT_FALSE(lone.HandleCommand(0));
}

TEST(XControllerTest, CloseDeletesTheObject) {
  int destroyed = 0;
  // Made with new because Close deletes the object; a controller on the stack must not be closed
  // this way.
  XController* controller = new Tracked(&destroyed);
  controller->Close();
  EXPECT_EQ(destroyed, 1);
}

TEST(ThrowIfErrorTest, ThrowsTheStatusAsLongAndPassesZero) {
  EXPECT_NO_THROW(ThrowIfError(noErr));
  for (OSStatus status :
       {OSStatus{fnfErr}, OSStatus{eventNotHandledErr}, OSStatus{1}, OSStatus{badComponentInstance}}) {
    try {
      ThrowIfError(status);
      ADD_FAILURE() << "no exception for " << status;
    } catch (long thrown) {
      EXPECT_EQ(thrown, static_cast<long>(status));
    }
  }
}

TEST(XEventHandlerTest, CallbackAnswersZeroWhenHandledAndNotHandledOtherwise) {
  struct Case {
    bool answer;
    OSStatus expected;
  };
  for (const Case& c : {Case{true, noErr}, Case{false, eventNotHandledErr}}) {
    CommandRecorder taker(c.answer);
    EventRef event = MakeCommandEvent('abcd');
    // The handler object travels as the callback's user data. The command reaches it in both
    // cases; its answer alone decides the status.
    EXPECT_EQ(XEventHandler::EventHandlerProc(nullptr, event, &taker), c.expected);
    ReleaseEvent(event);
    EXPECT_EQ(taker.commands, std::vector<UInt32>{'abcd'});
  }
}

TEST(XEventHandlerTest, OtherEventsAreNotHandledAndCallNoCommand) {
  // This recorder would take any command, so "not handled" below cannot come from its refusal.
  CommandRecorder taker(true);
  for (auto [eventClass, kind] : {std::pair<UInt32, UInt32>{kEventClassWindow, kEventWindowClose},
                                  {kEventClassCommand, kEventCommandUpdateStatus},
                                  {kEventClassControl, kEventControlValueFieldChanged}}) {
    EventRef event = MakeEvent(eventClass, kind);
    EXPECT_EQ(XEventHandler::EventHandlerProc(nullptr, event, &taker), eventNotHandledErr);
    ReleaseEvent(event);
  }
  EXPECT_TRUE(taker.commands.empty());
}

TEST(XEventHandlerTest, CommandWithoutItsRecordThrowsTheStatus) {
  CommandRecorder taker(true);
  EventRef event = MakeEvent(kEventClassCommand, kEventCommandProcess);
  try {
    // Called directly, without the dispatcher, so the exception reaches the test. The event has
    // the right class and kind but no command record attached.
    taker.HandleEvent(event);
    ADD_FAILURE() << "no exception";
  } catch (long status) {
    EXPECT_EQ(status, static_cast<long>(eventParameterNotFoundErr));
  }
  EXPECT_TRUE(taker.commands.empty());
  ReleaseEvent(event);
}

TEST(XEventHandlerTest, InstalledHandlerReceivesCommandsThroughTheDispatcher) {
  // On the heap, because the test deletes it midway to show that its handler goes with it.
  auto* taker = new CommandRecorder(true);
  const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
  taker->WantEventTypes(GetApplicationEventTarget(), 1, &command);
  EXPECT_EQ(Send(MakeCommandEvent('tst1'), GetApplicationEventTarget()), noErr);
  EXPECT_EQ(taker->commands, std::vector<UInt32>{'tst1'});

  // An exception leaving the handler is the dispatcher's to catch: not handled, and on we go.
  EXPECT_EQ(Send(MakeEvent(kEventClassCommand, kEventCommandProcess), GetApplicationEventTarget()), eventNotHandledErr);

  delete taker;  // removes the handler: nothing reaches the freed object afterwards
  EXPECT_EQ(Send(MakeCommandEvent('tst2'), GetApplicationEventTarget()), eventNotHandledErr);
}
