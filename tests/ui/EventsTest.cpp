// The dispatcher and the event loop: order, fall-through, self-removal, exceptions, timers.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "UiTestSupport.h"

using namespace uitest;

namespace {

// Wraps the command ID in a zeroed HICommand, so its other fields are zero, and attaches it as the
// event's direct object. The caller owns the returned reference and must release it, as Send does.
EventRef NewCommandEvent(UInt32 command) {
  EventRef event = nullptr;
  CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &event);
  HICommand hiCommand{};
  hiCommand.commandID = command;
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof hiCommand, &hiCommand);
  return event;
}

// Creates, sends and releases one event. The status is kept in a local because the event is
// released before returning; it is whatever the dispatch ended with, so the tests can compare it
// with a handler's answer.
OSStatus Send(UInt32 command, EventTargetRef target) {
  EventRef event = NewCommandEvent(command);
  OSStatus status = SendEventToEventTarget(event, target);
  ReleaseEvent(event);
  return status;
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own window and
// an empty log. The mQuit handler used by some tests comes from the base class.
class EventsTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    window = Track(MainWindow("EditWindow"));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies may use the
    // window without checking it for null.
    ASSERT_NE(nullptr, window);
  }
  WindowRef window = nullptr;
  // Several recorders write here through a pointer, which puts their calls into one common order.
  // As a fixture member it outlives the recorders that are locals of a test body.
  std::vector<std::string> log;
};

TEST_F(EventsTest, HandlersRunNewestFirstAndUnhandledEventsGoUpTheChain) {
  ControlRef root = nullptr;
  ASSERT_EQ(noErr, GetRootControl(window, &root));
  // The recorders start out passing events on; a test sets answer only where a handler is to end
  // the travel.
  Recorder older{"window-older"}, newer{"window-newer"}, control{"control"}, app{"app"};
  for (Recorder* r : {&older, &newer, &control, &app}) r->log = &log;
  // Installed oldest first on the same target, while the expected log has them the other way
  // round: that reversal is what the test is about.
  older.Install(GetWindowEventTarget(window), {kCommandProcess});
  newer.Install(GetWindowEventTarget(window), {kCommandProcess});
  control.Install(GetControlEventTarget(root), {kCommandProcess});
  app.Install(GetApplicationEventTarget(), {kCommandProcess});

  // The application is the last stop, so its noErr becomes the result of the whole send after the
  // other three have passed the event on.
  app.answer = noErr;
  EXPECT_EQ(noErr, Send('test', GetControlEventTarget(root)));
  EXPECT_EQ((std::vector<std::string>{"control", "window-newer", "window-older", "app"}), log);

  // A handler that takes the event ends its travel.
  log.clear();
  // Now the newer window handler ends the travel. Both the older handler on the same target and
  // the application are left out, so a taken event skips its siblings as well as the targets
  // further up.
  newer.answer = noErr;
  EXPECT_EQ(noErr, Send('test', GetControlEventTarget(root)));
  EXPECT_EQ((std::vector<std::string>{"control", "window-newer"}), log);
}

TEST_F(EventsTest, AnyStatusOtherThanNotHandledEndsTheTravelAndIsReturned) {
  Recorder window1{"window"}, app{"app"};
  window1.log = app.log = &log;
  // An error code, yet still an answer: eventNotHandledErr is the status that means "go on". The
  // application's recorder is installed just to show by its absence from the log that it was not
  // reached.
  window1.answer = paramErr;
  window1.Install(GetWindowEventTarget(window), {kCommandProcess});
  app.Install(GetApplicationEventTarget(), {kCommandProcess});
  EXPECT_EQ(paramErr, Send('test', GetWindowEventTarget(window)));
  EXPECT_EQ((std::vector<std::string>{"window"}), log);
}

TEST_F(EventsTest, OnlyTheRegisteredTypesReachAHandler) {
  Recorder recorder{"window"};
  recorder.log = &log;
  // Registered for window closing alone, so the first command passes it by. The same handler then
  // gains the command type and loses it again without being reinstalled.
  recorder.Install(GetWindowEventTarget(window), {kWindowClose});
  Send('test', GetWindowEventTarget(window));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(noErr, AddEventTypesToHandler(recorder.handler, 1, &kCommandProcess));
  Send('test', GetWindowEventTarget(window));
  EXPECT_EQ(1u, log.size());
  EXPECT_EQ(noErr, RemoveEventTypesFromHandler(recorder.handler, 1, &kCommandProcess));
  Send('test', GetWindowEventTarget(window));
  // The count is still 1 from the send before the removal; a 2 here would mean that the removed
  // type still reached the handler.
  EXPECT_EQ(1u, log.size());
}

TEST_F(EventsTest, NothingHandlesAnUnknownCommand) {
  RemoveEventHandler(mQuit.handler);
  // The reference is dead after the removal, so it is cleared to keep later cleanup from using it
  // again.
  mQuit.handler = nullptr;
  EXPECT_EQ(eventNotHandledErr, Send('none', GetWindowEventTarget(window)));
}

// Surrounds the rest of the chain with two log entries. Whatever runs inside CallNextEventHandler
// must appear between "before" and "after", which shows that the call is synchronous.
struct NextCaller {
  std::vector<std::string>* log;
  OSStatus fromNext = 0;
  static OSStatus Proc(EventHandlerCallRef call, EventRef event, void* data) {
    auto* self = static_cast<NextCaller*>(data);
    self->log->push_back("before");
    self->fromNext = CallNextEventHandler(call, event);
    self->log->push_back("after");
    // The inner status is handed on as this handler's own answer. In the test it is 1234, which
    // ends the travel here, so the application's handler is not run a second time by the outer
    // dispatch.
    return self->fromNext;
  }
};

TEST_F(EventsTest, CallNextEventHandlerRunsTheRestOfTheChainOnce) {
  Recorder app{"app"};
  app.log = &log;
  // Neither noErr nor eventNotHandledErr, so finding it both in fromNext and in the result of Send
  // shows that the status comes back unchanged through both levels.
  app.answer = 1234;
  app.Install(GetApplicationEventTarget(), {kCommandProcess});
  NextCaller caller{&log};
  EventHandlerRef handler = nullptr;
  ASSERT_EQ(noErr, InstallEventHandler(GetWindowEventTarget(window), NextCaller::Proc, 1, &kCommandProcess, &caller,
                                       &handler));
  EXPECT_EQ(1234, Send('test', GetWindowEventTarget(window)));
  EXPECT_EQ(1234, caller.fromNext);
  EXPECT_EQ((std::vector<std::string>{"before", "app", "after"}), log);
  // The handler holds a pointer to caller, a local of this test, so it has to go before caller
  // does.
  RemoveEventHandler(handler);
}

// Removes its own handler and the next one of the same target from inside the callback.
struct SelfRemover {
  // Filled in by InstallEventHandler through its out parameter, before an event is sent; the
  // callback relies on it being set.
  EventHandlerRef self = nullptr;
  EventHandlerRef other = nullptr;
  int calls = 0;
  static OSStatus Proc(EventHandlerCallRef, EventRef, void* data) {
    auto* remover = static_cast<SelfRemover*>(data);
    ++remover->calls;
    RemoveEventHandler(remover->self);
    // The other handler is still waiting its turn in the same dispatch when it is removed, which
    // is the difficult case for a dispatcher that walks a list.
    if (remover->other != nullptr) RemoveEventHandler(remover->other);
    // Leaves the event unhandled, so the dispatcher has to find its way onward although the entry
    // it is standing on has just been removed.
    return eventNotHandledErr;
  }
};

TEST_F(EventsTest, AHandlerMayRemoveItselfAndOthersDuringDispatch) {
  Recorder older{"older"}, app{"app"};
  older.log = app.log = &log;
  // Installed before the remover and therefore due after it, so it is still pending when the
  // remover takes it away.
  older.Install(GetWindowEventTarget(window), {kCommandProcess});
  app.Install(GetApplicationEventTarget(), {kCommandProcess});
  SelfRemover remover;
  ASSERT_EQ(noErr, InstallEventHandler(GetWindowEventTarget(window), SelfRemover::Proc, 1, &kCommandProcess, &remover,
                                       &remover.self));
  remover.other = older.handler;
  older.handler = nullptr;  // removed by the remover
  Send('test', GetWindowEventTarget(window));
  EXPECT_EQ(1, remover.calls);
  // The removed older handler is skipped; the event still reaches the application.
  EXPECT_EQ((std::vector<std::string>{"app"}), log);
  // A second event checks that the removal lasts: the call count stays at 1.
  Send('test', GetWindowEventTarget(window));
  EXPECT_EQ(1, remover.calls);
  // Gives the event loop a turn while the remover still exists, so that work left over from the
  // removals would run inside this test.
  TBProcessEvents(0);
}

// Throws a value of a different C++ type for each kind: long, int, a class derived from
// std::exception, and double. Handlers for arithmetic types match without conversion, so a catch
// for int does not catch a long, and each kind needs its own path in the dispatcher.
struct Thrower {
  enum Kind { kLong, kInt, kStd, kOther } kind;
  static OSStatus Proc(EventHandlerCallRef, EventRef, void* data) {
    switch (static_cast<Thrower*>(data)->kind) {
      case kLong:
        // The L suffix matters. It makes the value a long, for which the report adds a description
        // in brackets; the plain int of the next case is expected with its number alone.
        throw -43L;
      case kInt:
        throw -1;
      case kStd:
        throw std::runtime_error("the instrument went away");
      case kOther:
        throw 2.5;
    }
    // Reached just for a kind outside the enumeration, since each of the four cases throws.
    return noErr;
  }
};

TEST_F(EventsTest, AnExceptionInAHandlerIsReportedAndCountsAsNotHandled) {
  struct Case {
    Thrower::Kind kind;
    // The part of the message after the fixed prefix. It is searched for as a substring, so the
    // report may continue after it.
    const char* expected;
  } cases[] = {
      {Thrower::kLong, "error -43 (file not found)"},
      {Thrower::kInt, "error -1"},
      {Thrower::kStd, "the instrument went away"},
      {Thrower::kOther, "an unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Recorder app{"app"};
    app.log = &log;
    app.answer = noErr;
    app.Install(GetApplicationEventTarget(), {kCommandProcess});
    Thrower thrower{c.kind};
    EventHandlerRef handler = nullptr;
    // The thrower sits on the window and the application's recorder behind it. The recorder can
    // therefore be reached only if the dispatcher catches the exception and goes on as if the
    // handler had passed.
    ASSERT_EQ(noErr, InstallEventHandler(GetWindowEventTarget(window), Thrower::Proc, 1, &kCommandProcess, &thrower,
                                         &handler));
    // The log belongs to the fixture and would otherwise still hold the "app" of the previous
    // round.
    log.clear();
    testing::internal::CaptureStderr();
    OSStatus status = Send('test', GetWindowEventTarget(window));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(noErr, status) << "the event went on to the application's handler";
    EXPECT_EQ((std::vector<std::string>{"app"}), log);
    EXPECT_NE(std::string::npos, err.find(std::string("korvani: An event handler failed: ") + c.expected)) << err;
    // One newline means one line of report for one exception, whatever was thrown.
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    // Both the thrower and the recorder end with this round of the loop, so the handler pointing
    // at the thrower must be gone by then.
    RemoveEventHandler(handler);
  }
}

TEST_F(EventsTest, ParametersKeepTheirTypeAndSize) {
  EventRef event = nullptr;
  ASSERT_EQ(noErr, CreateEvent(nullptr, 'test', 9, 0, 0, &event));
  SInt32 value = -77;
  ASSERT_EQ(noErr, SetEventParameter(event, 'valu', typeSInt32, sizeof value, &value));
  SInt32 read = 0;
  EventParamType type = 0;
  ByteCount size = 0;
  EXPECT_EQ(noErr, GetEventParameter(event, 'valu', typeSInt32, &type, sizeof read, &size, &read));
  EXPECT_EQ(-77, read);
  EXPECT_EQ(typeSInt32, type);
  EXPECT_EQ(sizeof(SInt32), size);
  // The parameter exists but was stored as typeSInt32. Asking for another type gives the same
  // status as asking for a name that is absent.
  EXPECT_EQ(eventParameterNotFoundErr, GetEventParameter(event, 'valu', typeHICommand, nullptr, 4, nullptr, &read));
  EXPECT_EQ(eventParameterNotFoundErr, GetEventParameter(event, 'none', typeSInt32, nullptr, 4, nullptr, &read));
  // A one-byte buffer for a four-byte value: the call succeeds and still reports 4 as the size, so
  // a caller can ask for the size first and then allocate.
  UInt8 small = 0;
  EXPECT_EQ(noErr, GetEventParameter(event, 'valu', typeSInt32, nullptr, 1, &size, &small));
  EXPECT_EQ(sizeof(SInt32), size) << "the actual size is told even when the buffer is smaller";
  ReleaseEvent(event);
}

TEST(EventLoopTest, AQuitRequestedBeforeTheLoopRunsEndsItAtOnce) {
  // The request comes while no loop is running and must be remembered until one starts.
  QuitApplicationEventLoop();
  RunApplicationEventLoop();  // returns: otherwise the test hangs and times out
  SUCCEED();
}

// Holds the count of firings and two callbacks. One removes its timer and asks to quit by command,
// the other just counts; both get the driver through the data pointer, so it must outlive the
// timer.
struct LoopDriver {
  int fired = 0;
  static void QuitByCommand(EventLoopTimerRef timer, void* data) {
    auto* self = static_cast<LoopDriver*>(data);
    ++self->fired;
    RemoveEventLoopTimer(timer);  // from inside its own callback
    HICommand quit{};
    quit.commandID = kHICommandQuit;
    // These plain tests install no handler for the command, so it falls through to the default
    // handling, which ends the loop.
    ProcessHICommand(&quit);
  }
  static void Count(EventLoopTimerRef, void* data) { ++static_cast<LoopDriver*>(data)->fired; }
};

TEST(EventLoopTest, TheDefaultHandlingOfQuitEndsTheRunningLoop) {
  LoopDriver driver;
  EventLoopTimerRef timer = nullptr;
  // The timer repeats every 10 ms, so a removal that had no effect could show as a second firing.
  ASSERT_EQ(noErr, InstallEventLoopTimer(GetMainEventLoop(), 0.01, 0.01, LoopDriver::QuitByCommand, &driver, &timer));
  RunApplicationEventLoop();
  EXPECT_EQ(1, driver.fired) << "the timer removed itself on its first call";
}

TEST_F(EventsTest, TheLoopGoesOnAfterAHandlerThrows) {
  RemoveEventHandler(mQuit.handler);  // the real 'quit' is to end the loop
  mQuit.handler = nullptr;
  Thrower thrower{Thrower::kStd};
  EventHandlerRef handler = nullptr;
  ASSERT_EQ(noErr,
            InstallEventHandler(GetWindowEventTarget(window), Thrower::Proc, 1, &kCommandProcess, &thrower, &handler));
  ShowWindow(window);
  struct Steps {
    int step = 0;
    static void Run(EventLoopTimerRef, void* data) {
      auto* self = static_cast<Steps*>(data);
      ++self->step;
      // First a command whose handler throws, then, in a later pass of the loop, Quit.
      HICommand command{};
      // Step 1 sends 'boom', each later step sends Quit. Using separate firings shows that the
      // loop survives the first exception and still delivers timers.
      command.commandID = self->step == 1 ? UInt32('boom') : UInt32(kHICommandQuit);
      ProcessHICommand(&command);
    }
  } steps;
  EventLoopTimerRef timer = nullptr;
  // The thrower is registered for the command type and not for one command, so it throws on Quit
  // too. That exception counts as not handled, and Quit still reaches the default handling.
  ASSERT_EQ(noErr, InstallEventLoopTimer(GetMainEventLoop(), 0.005, 0.005, Steps::Run, &steps, &timer));
  testing::internal::CaptureStderr();
  RunApplicationEventLoop();
  std::string err = testing::internal::GetCapturedStderr();
  RemoveEventLoopTimer(timer);
  EXPECT_EQ(2, steps.step) << "the loop ran on and ended through 'quit' (which the thrower saw too)";
  // One line for 'boom' and one for Quit.
  EXPECT_EQ(2, std::count(err.begin(), err.end(), '\n')) << err;
  RemoveEventHandler(handler);
}

TEST(EventLoopTest, ATimerThatThrowsIsReportedAndKeepsFiring) {
  struct Throwing {
    int fired = 0;
    static void Run(EventLoopTimerRef, void* data) {
      // The count goes up before the throw, so firings 1 and 2 throw and firing 3 returns
      // normally. Without that order the waiting loop below could not reach 3.
      if (++static_cast<Throwing*>(data)->fired <= 2) throw -108L;
    }
  } throwing;
  EventLoopTimerRef timer = nullptr;
  ASSERT_EQ(noErr, InstallEventLoopTimer(GetMainEventLoop(), 0, 0.002, Throwing::Run, &throwing, &timer));
  testing::internal::CaptureStderr();
  while (throwing.fired < 3) TBProcessEvents(2);
  std::string err = testing::internal::GetCapturedStderr();
  RemoveEventLoopTimer(timer);
  EXPECT_NE(std::string::npos, err.find("korvani: A timer failed: error -108 (out of memory)\n")) << err;
}

TEST(EventLoopTest, ARepeatingTimerFiresUntilRemoved) {
  LoopDriver counter;
  EventLoopTimerRef repeating = nullptr;
  ASSERT_EQ(noErr, InstallEventLoopTimer(GetMainEventLoop(), 0, 0.005, LoopDriver::Count, &counter, &repeating));
  while (counter.fired < 3) TBProcessEvents(5);
  EXPECT_EQ(noErr, RemoveEventLoopTimer(repeating));
  // Taken after the removal and compared after the loop has run on, so a late firing would show as
  // a difference.
  const int fired = counter.fired;
  TBProcessEvents(30);
  EXPECT_EQ(fired, counter.fired);
}

// Housekeeping timers of a quarter of a second and more need no exact moment: two of them, a
// tenth of a second apart, come to share their wake-ups and keep their rate.
TEST(EventLoopTest, SlowRepeatingTimersShareTheirWakeUpsAndKeepTheirRate) {
  using Clock = std::chrono::steady_clock;
  struct Clocked {
    std::vector<Clock::time_point> at;
    EventLoopTimerRef other = nullptr;  // removed from this proc when set
    static void Run(EventLoopTimerRef, void* data) {
      auto* self = static_cast<Clocked*>(data);
      self->at.push_back(Clock::now());
      // Counts the entries in at, not firings since the start, so the test restarts the count by
      // clearing the list. Clearing other afterwards keeps the removal from being repeated.
      if (self->other != nullptr && self->at.size() == 4) {
        RemoveEventLoopTimer(self->other);
        self->other = nullptr;
      }
    }
  } a, b;
  EventLoopTimerRef timerA = nullptr, timerB = nullptr;
  ASSERT_EQ(noErr, InstallEventLoopTimer(GetMainEventLoop(), 0.25, 0.25, Clocked::Run, &a, &timerA));
  // Starts 100 ms after A with the same interval. On exact times A would fire at 250, 500, 750 ms
  // and B at 350, 600, 850 ms, and the two would never meet.
  ASSERT_EQ(noErr, InstallEventLoopTimer(GetMainEventLoop(), 0.35, 0.25, Clocked::Run, &b, &timerB));
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(2100)) TBProcessEvents(10);

  // In 2100 ms, exact timers would give A eight firings (250 to 2000 ms) and B eight (350 to 2100
  // ms). The limits of 7 and 9 allow one either way.
  EXPECT_GE(a.at.size(), 7u) << "about one firing every 250 ms";
  EXPECT_LE(a.at.size(), 9u);
  EXPECT_GE(b.at.size(), 7u);
  EXPECT_LE(b.at.size(), 9u);
  const auto apart = [](Clock::time_point t, const std::vector<Clock::time_point>& others) {
    // Also the result for an empty list, which is far beyond the 5 ms limit and makes the
    // comparison fail.
    double nearest = 1e9;
    for (Clock::time_point o : others)
      nearest = std::min(nearest, std::abs(std::chrono::duration<double, std::milli>(t - o).count()));
    return nearest;
  };
  // Each of B's firings after its first (which is exact) goes with one of A's.
  for (size_t i = 1; i < b.at.size(); ++i) EXPECT_LT(apart(b.at[i], a.at), 5.0) << "B's firing " << i;

  // One of them removing the other while both are due in one wake-up: the removed one is not called again.
  const size_t bFirings = b.at.size();
  a.other = timerB;
  // A has at least seven entries by now, so without this the size would not come to 4 again and B
  // would not be removed.
  a.at.clear();
  const Clock::time_point again = Clock::now();
  while (a.at.size() < 6 && Clock::now() - again < std::chrono::seconds(3)) TBProcessEvents(10);
  EXPECT_EQ(a.at.size(), 6u);
  // Allows B one firing for each of A's first four, the fourth in case B is called before A in the
  // shared wake-up.
  EXPECT_LE(b.at.size(), bFirings + 4) << "B stops with its removal at A's fourth firing";
  const size_t bAtRemoval = b.at.size();
  TBProcessEvents(600);
  EXPECT_EQ(b.at.size(), bAtRemoval);
  EXPECT_EQ(noErr, RemoveEventLoopTimer(timerA));
}

TEST(EventLoopTest, TheNextFireTimeMovesOneFiringAndTheIntervalGoesOn) {
  struct Clocked {
    std::vector<std::chrono::steady_clock::time_point> at;
    static void Run(EventLoopTimerRef timer, void* data) {
      auto* self = static_cast<Clocked*>(data);
      self->at.push_back(std::chrono::steady_clock::now());
      // From inside its own proc: the second firing comes 300 ms after the first (within a
      // quarter of that: it is a repeating timer's firing of a tenth of a second or more).
      if (self->at.size() == 1) SetEventLoopTimerNextFireTime(timer, 0.3);
    }
  } clocked;
  EventLoopTimerRef timer = nullptr;
  ASSERT_EQ(noErr, InstallEventLoopTimer(GetMainEventLoop(), 0, 0.01, Clocked::Run, &clocked, &timer));
  while (clocked.at.size() < 4) TBProcessEvents(5);
  RemoveEventLoopTimer(timer);
  // The time between firing i - 1 and firing i, so i starts at 1. ms(1) is the moved gap and ms(2)
  // the first ordinary one after it.
  const auto ms = [&](size_t i) {
    return std::chrono::duration<double, std::milli>(clocked.at[i] - clocked.at[i - 1]).count();
  };
  // A quarter of 300 ms is 75 ms, so the firing may come from 225 ms on; 220 leaves 5 ms for
  // measuring.
  EXPECT_GE(ms(1), 220);
  EXPECT_LT(ms(1), 400);
  EXPECT_LT(ms(2), 100) << "after the moved firing the 10 ms interval goes on";
  EXPECT_EQ(paramErr, SetEventLoopTimerNextFireTime(nullptr, 0.1));

  // A one-shot timer fires again when moved after it fired, at the moment asked for.
  LoopDriver once;
  // An interval of 0 makes the timer one-shot. It stays installed after firing, so its reference
  // can still be given a new time and has to be removed at the end.
  ASSERT_EQ(noErr, InstallEventLoopTimer(GetMainEventLoop(), 0, 0, LoopDriver::Count, &once, &timer));
  while (once.fired < 1) TBProcessEvents(5);
  const auto moved = std::chrono::steady_clock::now();
  ASSERT_EQ(noErr, SetEventLoopTimerNextFireTime(timer, 0.2));
  while (once.fired < 2) TBProcessEvents(5);
  const double movedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - moved).count();
  // Just 5 ms under the 200 asked for: the wide tolerance of slow repeating timers does not apply
  // to a one-shot.
  EXPECT_GE(movedMs, 195);
  EXPECT_EQ(noErr, RemoveEventLoopTimer(timer));
}

}  // namespace
