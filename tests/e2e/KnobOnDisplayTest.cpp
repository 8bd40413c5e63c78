// A turned knob survives a buffer-size change, end to end on the test X display: the real host
// and instrument in a child process of this test, on the display, with a private JACK server;
// the knob turned with the X mouse, the buffer size chosen from the menu with the X keyboard
// (xdotool), then the new editor's knob and the new instrument's parameter read; last a preset
// chosen over the turned sound and Ctrl+Z pressed on the X keyboard brings the turned sound back.
// Skipped without KORVANI_TEST_X_DISPLAY (scripts/with-test-services.sh sets it) or xdotool.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "host/HostCommands.h"
#include "host/MusicDeviceHosting.h"
#include "support/Display.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingPreferences.h"
#include "toolbox/testing/TestingUI.h"

namespace {

using testsupport::JackServer;

constexpr const char* kChildVariable = "KORVANI_KNOB_ON_DISPLAY_CHILD";
constexpr AudioUnitParameterID kCutoff = 12;  // the polysynth's "Cutoff"
constexpr ControlID kCutoffKnob = {'Kwvp', kCutoff + 1};

class KnobHost : public MusicDeviceHosting {
 public:
};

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

SInt32 KnobValue(KnobHost* host) {
  ControlRef knob = nullptr;
  if (GetControlByID(host->Editor()->mEditWindow->GetWindowRef(), &kCutoffKnob, &knob) != noErr) return -1;
  return GetControl32BitValue(knob);
}

float Cutoff(KnobHost* host) {
  AudioUnitParameterValue value = -1;
  AudioUnitGetParameter(host->Instrument().Unit(), kCutoff, kAudioUnitScope_Global, 0, &value);
  return value;
}

// The body, in the child on the display.
void TurnTheKnobAndChangeTheBufferSize() {
  auto server = JackServer::Start();
  ASSERT_NE(server, nullptr) << "no JACK server";
  testsupport::TempDir config;
  testsupport::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().c_str());
  testsupport::ScopedEnv backends("KORVANI_AUDIO_BACKENDS", "jack");
  testsupport::ScopedEnv devices("KORVANI_TEST_AUDIO_DEVICES", nullptr);
  TBPreferencesReload();
  ASSERT_TRUE(server->ResetAudioHardwareWithServer());
  ASSERT_TRUE(TBHasRealDisplay()) << "not on the X display";

  auto* host = new KnobHost;  // never deleted, as the program's
  host->Start({{}, true, false});
  ASSERT_NE(host->Editor(), nullptr);
  WindowRef window = host->Editor()->mEditWindow->GetWindowRef();
  TBProcessEvents(500);
  const std::string id = Shell("xdotool search --onlyvisible --name '— Korvani$' | head -1");
  ASSERT_FALSE(id.empty()) << "the editor window is not on the display";
  const std::string windowId = id.substr(0, id.find('\n'));
  const UInt32 frames = server->BufferSize();

  // The mouse on the knob: pressed at its lower left, dragged up and right, released.
  const SInt32 knobBefore = KnobValue(host);
  const float cutoffBefore = Cutoff(host);
  ControlRef knob = nullptr;
  ASSERT_EQ(GetControlByID(window, &kCutoffKnob, &knob), noErr);
  Rect bounds, content;
  GetControlBounds(knob, &bounds);
  ASSERT_EQ(GetWindowBounds(window, kWindowContentRgn, &content), noErr);
  const int x = content.left + (bounds.left + bounds.right) / 2;
  const int y = content.top + (bounds.top + bounds.bottom) / 2;
  Xdotool("mousemove --sync " + std::to_string(x - 14) + " " + std::to_string(y + 12) + " mousedown 1 sleep 0.2 " +
          "mousemove --sync " + std::to_string(x - 6) + " " + std::to_string(y - 10) + " sleep 0.1 mousemove --sync " +
          std::to_string(x + 14) + " " + std::to_string(y - 24) + " sleep 0.2 mouseup 1");
  const SInt32 knobTurned = KnobValue(host);
  const float cutoffTurned = Cutoff(host);
  ASSERT_NE(knobTurned, knobBefore) << "the mouse did not turn the knob";
  ASSERT_NE(cutoffTurned, cutoffBefore) << "the knob did not change the parameter";

  // Buffer Size (the fourth menu), its fourth item, 256 frames, from the keyboard.
  AudioUnit unitBefore = host->Instrument().Unit();
  const UInt32 chosen = frames == 256 ? 512 : 256;
  const int item = chosen == 256 ? 4 : 5;
  std::string downs;
  for (int i = 1; i < item; ++i) downs += " Down";
  Xdotool("windowfocus --sync " + windowId +
          " key --clearmodifiers alt sleep 0.3 key --delay 150 Right Right Right Down" + " sleep 0.4 key --delay 150" +
          downs + " sleep 0.3 key Return");
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        TBProcessEvents(10);
        return server->BufferSize() == chosen && host->Instrument().Unit() != unitBefore;
      },
      10))
      << "the buffer size was not chosen (server at " << server->BufferSize() << " frames)";

  EXPECT_EQ(KnobValue(host), knobTurned) << "the new editor's knob";
  EXPECT_FLOAT_EQ(Cutoff(host), cutoffTurned) << "the new instrument's parameter";
  EXPECT_EQ(noErr, TBGrabWindow(window, (testsupport::ArtifactDir() + "/knob-after-buffer-change.png").c_str()));

  // Glass Keys chosen from the Sound menu replaces the turned sound; Ctrl+Z on the X keyboard
  // brings it back.
  MenuRef sounds = GetMenuHandle(kSoundMenuID);
  MenuItemIndex glassKeys = 0;
  for (MenuItemIndex item = 1; item <= CountMenuItems(sounds) && glassKeys == 0; ++item) {
    MenuCommand command = 0;
    GetMenuItemCommandID(sounds, item, &command);
    if (command == kHostSoundPresetCommandBase + 5) glassKeys = item;
  }
  ASSERT_EQ(TBChooseMenuItem(sounds, glassKeys), noErr);
  ASSERT_NE(Cutoff(host), cutoffTurned);
  Xdotool("windowfocus --sync " + windowId + " key --clearmodifiers ctrl+z");
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        TBProcessEvents(10);
        return Cutoff(host) == cutoffTurned;
      },
      10))
      << "Ctrl+Z did not bring the turned sound back";
}

TEST(KnobOnDisplayTest, ATurnedKnobKeepsItsValueThroughABufferSizeChosenFromTheMenu) {
  if (std::getenv(kChildVariable) != nullptr) {
    TurnTheKnobAndChangeTheBufferSize();
    return;
  }
  const std::string display = testsupport::TestXDisplay();
  if (display.empty()) GTEST_SKIP() << "KORVANI_TEST_X_DISPLAY is not set";
  if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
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
    const std::string filter = "--gtest_filter=KnobOnDisplayTest.*";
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
