// The small windows' buttons clicked with the X mouse and pressed with the X keyboard (xdotool,
// through XTest) on the test X display, without a window manager: the real host and instrument
// in a child process of this test, on the display, playing to a test device. One table: the
// window, the control, how it is worked, what must follow. Skipped without
// KORVANI_TEST_X_DISPLAY (scripts/with-test-services.sh sets it) or xdotool.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "editor/MIDIControllersWindow.h"
#include "host/AboutWindow.h"
#include "host/MusicDeviceHosting.h"
#include "support/Display.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "toolbox/MIDILearn.h"
#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingPreferences.h"
#include "toolbox/testing/TestingUI.h"

namespace {

constexpr const char* kChildVariable = "KORVANI_BUTTONS_ON_DISPLAY_CHILD";
constexpr AudioUnitParameterID kCutoff = 12;  // the polysynth's "Cutoff"

std::string Shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 256> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
    pclose(pipe);
  }
  return output;
}

// Runs an xdotool command while the event loop keeps running, as the X events it makes must be
// taken up by this very process.
void Xdotool(const std::string& arguments) {
  std::atomic<bool> done{false};
  std::thread tool([&] {
    Shell("xdotool " + arguments + " 2>&1");
    done = true;
  });
  while (!done) TBProcessEvents(20);
  tool.join();
  TBProcessEvents(100);
}

UInt32 LinkCount(AudioUnit unit) {
  TBMIDIControllerLink links[kTBMaxMIDIControllerLinks];
  UInt32 count = kTBMaxMIDIControllerLinks;
  if (TBAudioUnitCopyMIDIControllerLinks(unit, links, &count) != noErr) return 999;
  return count;
}

struct DisplayCase {
  const char* window;
  const char* control;
  MenuCommand opens;
  ControlID button;
  bool byKeyboard;  // Return in the window instead of a click
  std::function<bool(MusicDeviceHosting*)> done;
};

WindowRef OpenWindow(MenuCommand command) {
  if (command == 'abou') return AboutWindow::Current() ? AboutWindow::Current()->GetWindowRef() : nullptr;
  return MIDIControllersWindow::Current() ? MIDIControllersWindow::Current()->GetWindowRef() : nullptr;
}

// Where on the screen the middle of the button is.
bool ButtonOnScreen(WindowRef window, const ControlID& id, int* x, int* y) {
  ControlRef button = nullptr;
  Rect bounds{}, content{};
  if (GetControlByID(window, &id, &button) != noErr) return false;
  GetControlBounds(button, &bounds);
  if (GetWindowBounds(window, kWindowContentRgn, &content) != noErr) return false;
  *x = content.left + (bounds.left + bounds.right) / 2;
  *y = content.top + (bounds.top + bounds.bottom) / 2;
  return true;
}

// The body, in the child on the display.
void PressTheButtonsOnTheDisplay() {
  testsupport::TempDir config;
  testsupport::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().c_str());
  testsupport::ScopedEnv backends("KORVANI_AUDIO_BACKENDS", "test");
  testsupport::ScopedEnv devices("KORVANI_TEST_AUDIO_DEVICES",
                                 R"([{"name": "Display Test Output", "outputs": [2], "rate": 48000, "buffer": 128}])");
  testsupport::ScopedEnv components("KORVANI_COMPONENT_PATH", KORVANI_REAL_COMPONENTS);
  TBPreferencesReload();
  TBResetAudioHardware();
  TBRescanComponents();
  ASSERT_TRUE(TBHasRealDisplay()) << "not on the X display";

  auto* host = new MusicDeviceHosting;  // never deleted, as the program's
  host->Start({{}, true, false});
  ASSERT_NE(host->Instrument().Unit(), nullptr);
  TBProcessEvents(300);

  auto closed = [](MenuCommand command) { return [command](MusicDeviceHosting*) { return !OpenWindow(command); }; };
  const DisplayCase cases[] = {
      {"About Korvani", "OK", 'abou', {'ok  ', 1}, false, closed('abou')},
      {"About Korvani", "OK", 'abou', {'ok  ', 1}, true, closed('abou')},
      {"MIDI Controllers",
       "Forget All",
       'mctl',
       {'mfal', 1},
       false,
       [](MusicDeviceHosting* h) { return LinkCount(h->Instrument().Unit()) == 0; }},
      {"MIDI Controllers", "Close", 'mctl', {'clos', 1}, false, closed('mctl')},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(std::string(c.window) + ": " + c.control + (c.byKeyboard ? " (Return)" : " (click)"));
    ASSERT_EQ(TBAudioUnitLinkMIDIController(host->Instrument().Unit(), 0, 74, kCutoff), noErr);
    ASSERT_TRUE(host->HandleCommand(c.opens));
    WindowRef window = OpenWindow(c.opens);
    ASSERT_NE(window, nullptr);
    TBProcessEvents(300);
    if (c.byKeyboard) {
      const std::string id = Shell("xdotool search --onlyvisible --name '^" + std::string(c.window) + "$' | head -1");
      ASSERT_FALSE(id.empty()) << "the window is not on the display";
      Xdotool("windowfocus --sync " + id.substr(0, id.find('\n')) + " sleep 0.2 key Return");
    } else {
      int x = 0, y = 0;
      ASSERT_TRUE(ButtonOnScreen(window, c.button, &x, &y));
      Xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.1 click 1");
    }
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
          TBProcessEvents(10);
          return c.done(host);
        },
        10));
    if (WindowRef left = OpenWindow(c.opens)) {
      ASSERT_EQ(TBClickCloseBox(left), noErr);
    }
    TBProcessEvents(100);
  }
}

TEST(ButtonsOnDisplayTest, TheSmallWindowsButtonsWorkWithTheXMouseAndKeyboard) {
  if (std::getenv(kChildVariable) != nullptr) {
    PressTheButtonsOnTheDisplay();
    return;
  }
  const std::string display = testsupport::TestXDisplay();
  if (display.empty()) GTEST_SKIP() << "KORVANI_TEST_X_DISPLAY is not set";
  if (Shell("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  // The keyboard goes to whichever window has the focus: one such test at a time per display.
  const std::string lock = "/tmp/korvani-desktop-tests-" + display.substr(display.find(':') + 1) + ".lock";
  const int lockFd = open(lock.c_str(), O_RDWR | O_CREAT, 0666);
  if (lockFd >= 0) flock(lockFd, LOCK_EX);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    setenv(kChildVariable, "1", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DISPLAY", display.c_str(), 1);
    const std::string filter = "--gtest_filter=ButtonsOnDisplayTest.*";
    execl("/proc/self/exe", "test_e2e", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  std::string output;
  std::array<char, 4096> buffer;
  ssize_t count;
  while ((count = read(pipeFds[0], buffer.data(), buffer.size())) > 0) output.append(buffer.data(), count);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (lockFd >= 0) close(lockFd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
