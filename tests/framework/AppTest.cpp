// XApp against the real nib "main", menu bar and event loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "EventTesting.h"
#include "framework/XApp.h"
#include "toolbox/Menus.h"

using namespace frameworktest;

namespace {

// Application objects end the process when destroyed, so the ones made here are left alive;
// their handlers answer "not handled" to everything, as the base does.
class RecordingApp : public XApp {
 public:
  RecordingApp() : XApp(CFSTR("main")) {}
  // The base call is kept, so the nib's menu bar really is installed and a later GetMenuHandle can
  // find it.
  void SetUpMenus() override {
    steps.push_back("SetUpMenus");
    XApp::SetUpMenus();
  }
  void PostInitialize() override { steps.push_back("PostInitialize"); }
  bool HandleCommand(UInt32 commandID) override {
    commands.push_back(commandID);
    return XApp::HandleCommand(commandID);
  }
  std::vector<std::string> steps;
  std::vector<UInt32> commands;
};

// Built on first use and shared by the tests, so recorded steps and commands carry over from one
// test to the next. Each test therefore clears the list it checks before it acts.
RecordingApp* TheApp() {
  static RecordingApp* app = new RecordingApp;
  return app;
}

}  // namespace

TEST(XAppTest, MissingNibThrowsItsStatus) {
  try {
    // The constructor throws, so XApp's own destructor does not run for this object and the
    // process lives on to reach the catch.
    XApp app(CFSTR("no-such-nib"));
    ADD_FAILURE() << "no exception";
  } catch (long status) {
    EXPECT_EQ(status, static_cast<long>(fnfErr));
  }
}

TEST(XAppTest, InitializeSetsUpMenusThenPostInitializeOnce) {
  RecordingApp* app = TheApp();
  app->steps.clear();
  app->Initialize();
  EXPECT_EQ(app->steps, (std::vector<std::string>{"SetUpMenus", "PostInitialize"}));
  EXPECT_NE(GetMenuHandle(1), nullptr) << "the nib's menu bar is installed";
}

TEST(XAppTest, UnhandledCommandIsLeftToTheDefaultHandling) {
  RecordingApp* app = TheApp();
  app->commands.clear();
  EventRef event = MakeCommandEvent('zzzz');
  // Calling the callback directly leaves the event with the test, which releases it below. Send
  // releases its event itself.
  EXPECT_EQ(XEventHandler::EventHandlerProc(nullptr, event, app), eventNotHandledErr);
  ReleaseEvent(event);
  EXPECT_EQ(Send(MakeCommandEvent('yyyy'), GetApplicationEventTarget()), eventNotHandledErr);
  EXPECT_EQ(app->commands, (std::vector<UInt32>{'zzzz', 'yyyy'}));
}

TEST(XAppTest, RunReturnsZeroOnceQuitEndedTheLoop) {
  RecordingApp* app = TheApp();
  app->commands.clear();
  EventLoopTimerRef timer = nullptr;
  // Run blocks until something quits the loop, so the timer has to be in place first. An interval
  // of 0 makes it fire once, about 10 ms in, from inside the running loop.
  InstallEventLoopTimer(
      GetMainEventLoop(), 0.01, 0,
      [](EventLoopTimerRef, void*) {
        HICommand quit{};
        quit.commandID = kHICommandQuit;
        ProcessHICommand(&quit);
      },
      nullptr, &timer);
  EXPECT_EQ(app->Run(), 0);
  RemoveEventLoopTimer(timer);
  EXPECT_EQ(app->commands, std::vector<UInt32>{kHICommandQuit}) << "the app saw 'quit' and left it to the toolbox";
}

TEST(XAppDeathTest, DestroyingTheApplicationEndsTheProcess) {
  // The threadsafe style starts the test binary afresh for the child instead of only forking, so
  // the child does not inherit the state that earlier tests left behind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        XApp* app = new XApp(CFSTR("main"));
        delete app;
        std::_Exit(7);  // reached only when the destructor did not end the process
      },
      ::testing::ExitedWithCode(0), "");
}
