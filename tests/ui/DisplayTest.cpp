// Running with a real X server, and without any display. Each case runs this test program
// again in a child process, since a process chooses its display once.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "UiTestSupport.h"
#include "support/Display.h"

using namespace uitest;

namespace {

struct ChildResult {
  int status = -1;
  std::string output;
};

// Runs this executable with one test and the given environment changes ("NAME=value" sets,
// "NAME" unsets); returns its exit status and everything it wrote.
ChildResult RunChild(const char* testName, const std::vector<std::string>& env) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    for (const std::string& change : env) {
      auto eq = change.find('=');
      if (eq == std::string::npos)
        unsetenv(change.c_str());
      else
        setenv(change.substr(0, eq).c_str(), change.substr(eq + 1).c_str(), 1);
    }
    setenv("KORVANI_UI_CHILD", "1", 1);
    std::string filter = std::string("--gtest_filter=") + testName;
    execl("/proc/self/exe", "test_ui", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  ChildResult result;
  std::array<char, 4096> buffer;
  ssize_t count;
  while ((count = read(pipeFds[0], buffer.data(), buffer.size())) > 0) result.output.append(buffer.data(), count);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool InChild() { return std::getenv("KORVANI_UI_CHILD") != nullptr; }

// The body that runs in the child: a window of the nib main with its menu bar, used.
void UseMainWindow(bool expectRealDisplay) {
  IBNibRef nib = nullptr;
  ASSERT_EQ(noErr, CreateNibReference(CFSTR("main"), &nib));
  ASSERT_EQ(noErr, SetMenuBarFromNib(nib, CFSTR("MenuBar")));
  WindowRef window = nullptr;
  ASSERT_EQ(noErr, CreateWindowFromNib(nib, CFSTR("EditWindow"), &window));
  EXPECT_EQ(expectRealDisplay, TBHasRealDisplay() != 0);
  ShowWindow(window);
  TBProcessEvents(200);
  EXPECT_TRUE(IsWindowVisible(window));
  int width = 0, height = 0;
  TBGetContentSize(window, &width, &height);
  EXPECT_EQ(480, width);
  EXPECT_EQ(320, height);
  if (expectRealDisplay) {
    // Kept beside the offscreen picture: both platforms render the same pixels.
    EXPECT_EQ(noErr, TBGrabWindow(window, (testsupport::ArtifactDir() + "/ui-edit-window-x11.png").c_str()));
  }
  Recorder atApp{"app"};
  atApp.answer = noErr;
  atApp.Install(GetApplicationEventTarget(), {kCommandProcess});
  ASSERT_EQ(noErr, TBChooseMenuItem(GetMenuHandle(3), 2));
  EXPECT_EQ(std::vector<UInt32>{1064}, atApp.commands);
  ASSERT_EQ(noErr, TBClickCloseBox(window));
  TBProcessEvents(50);
  EXPECT_EQ(0u, TBCountLiveWindows());
  EXPECT_EQ(2u, atApp.commands.size()) << "closing the last window sent 'quit'";
  if (atApp.commands.size() == 2) {
    EXPECT_EQ(kHICommandQuit, atApp.commands[1]);
  }
  DisposeNibReference(nib);
}

TEST(DisplayChildTest, OnXServer) {
  if (!InChild()) GTEST_SKIP() << "runs inside DisplayTest.WindowOnARealXServer";
  UseMainWindow(true);
}

TEST(DisplayChildTest, WithoutDisplay) {
  if (!InChild()) GTEST_SKIP() << "runs inside DisplayTest.NoDisplayIsSaidClearly";
  UseMainWindow(false);
}

TEST(DisplayTest, WindowOnARealXServer) {
  const std::string display = testsupport::TestXDisplay();
  if (display.empty() || InChild())
    GTEST_SKIP() << "KORVANI_TEST_X_DISPLAY is not set (scripts/with-test-services.sh starts Xvfb)";
  ChildResult child =
      RunChild("DisplayChildTest.OnXServer", {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display, "WAYLAND_DISPLAY"});
  EXPECT_EQ(0, child.status) << child.output;
  EXPECT_NE(std::string::npos, child.output.find("[  PASSED  ] 1 test")) << child.output;
}

TEST(DisplayTest, NoDisplayIsSaidClearly) {
  if (InChild()) GTEST_SKIP();
  struct Case {
    std::vector<std::string> env;
    std::string said;
  } cases[] = {
      {{"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"},
       "korvani: no display found (DISPLAY is not set); running without windows\n"},
      // A display that is named but cannot be reached: Qt alone would abort the program.
      {{"QT_QPA_PLATFORM", "DISPLAY=:97", "WAYLAND_DISPLAY"},
       "korvani: cannot connect to the display :97; running without windows\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    ChildResult child = RunChild("DisplayChildTest.WithoutDisplay", c.env);
    EXPECT_EQ(0, child.status) << child.output;
    EXPECT_NE(std::string::npos, child.output.find(c.said)) << child.output;
    EXPECT_NE(std::string::npos, child.output.find("[  PASSED  ] 1 test")) << child.output;
  }
}

}  // namespace
