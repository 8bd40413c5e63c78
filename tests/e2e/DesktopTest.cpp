// The program on a real X server (Xvfb), driven through its menus with the keyboard as a user
// would: choices made in one run are there at the next start. Skipped without
// KORVANI_TEST_X_DISPLAY (scripts/with-test-services.sh sets it).
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "Program.h"
#include "support/AudioAnalysis.h"
#include "support/Display.h"
#include "support/JackServer.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

using testsupport::JackServer;
using testsupport::TempDir;

// Menus of the menu bar, in the order the interface file "main" lays them out.
constexpr int kMIDIInputMenu = 1;
constexpr int kAudioOutputMenu = 2;
constexpr int kBufferSizeMenu = 3;

std::string RunShell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  pclose(pipe);
  return output;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mDisplay = testsupport::TestXDisplay();
    if (mDisplay.empty()) GTEST_SKIP() << "KORVANI_TEST_X_DISPLAY is not set";
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    // The keyboard goes to whichever window has the focus: one such test at a time per display.
    std::string lock = "/tmp/korvani-desktop-tests-" + mDisplay.substr(mDisplay.find(':') + 1) + ".lock";
    mLock = open(lock.c_str(), O_RDWR | O_CREAT, 0666);
    if (mLock >= 0) flock(mLock, LOCK_EX);
    mServer = std::make_unique<JackServer>();
    ASSERT_TRUE(mServer->running());
    mRuntime = mConfig.path() + "/runtime";
    mkdir(mRuntime.c_str(), 0700);
  }

  void TearDown() override {
    mServer.reset();
    if (mLock >= 0) close(mLock);
  }

  std::map<std::string, std::string> Environment(bool onDisplay,
                                                 const std::string& components = KORVANI_REAL_COMPONENTS) {
    std::map<std::string, std::string> environment = {
        {"XDG_CONFIG_HOME", mConfig.path()},    {"XDG_RUNTIME_DIR", mRuntime},
        {"KORVANI_COMPONENT_PATH", components}, {"JACK_DEFAULT_SERVER", mServer->name()},
        {"KORVANI_AUDIO_BACKENDS", ""},         {"KORVANI_TEST_AUDIO_DEVICES", ""}};
    if (onDisplay) {
      environment["QT_QPA_PLATFORM"] = "xcb";
      environment["DISPLAY"] = mDisplay;
    }
    return environment;
  }

  std::unique_ptr<Program> Start(bool onDisplay) {
    auto program = std::make_unique<Program>(Environment(onDisplay));
    EXPECT_TRUE(WaitFor([&] { return !mServer->Ports("^korvani:").empty(); }, 15)) << program->StandardError();
    if (onDisplay) {
      EXPECT_TRUE(WaitFor([&] { return !Window().empty(); }, 10)) << "no window on the display";
      WaitUntilStarted();
    }
    return program;
  }

  // The start has finished once the event loop runs: a menu of the menu bar opens from the
  // keyboard (and is closed again).
  void WaitUntilStarted() {
    const bool answered = WaitFor(
        [&] {
          const int before = VisibleWindows();
          Xdotool("windowfocus --sync " + Window());
          Xdotool("key --clearmodifiers alt");
          Xdotool("key --delay 60 Right Down");
          const bool opened = WaitFor([&] { return VisibleWindows() > before; }, 2);
          Xdotool("key Escape Escape");
          WaitFor([&] { return VisibleWindows() <= before; }, 2);
          return opened;
        },
        30);
    EXPECT_TRUE(answered) << "the menu bar never answered: the start did not finish";
  }

  // Opens the menuIndex-th menu for a picture and waits until it shows.
  void OpenMenuForPicture(int menuIndex) {
    const int before = VisibleWindows();
    Xdotool("windowfocus --sync " + Window());
    Xdotool("key --clearmodifiers alt");
    std::string keys;
    for (int i = 0; i < menuIndex; ++i) keys += " Right";
    Xdotool("key --delay 60" + keys + " Down");
    EXPECT_TRUE(WaitFor([&] { return VisibleWindows() > before; }, 5)) << "menu " << menuIndex << " did not open";
  }

  std::string Xdotool(const std::string& arguments) {
    return RunShell("DISPLAY=" + mDisplay + " xdotool " + arguments + " 2>/dev/null");
  }
  std::string Window() {
    // The editor window: "Korvani", with the sound before it ("Warm Pad — Korvani").
    std::string ids = Xdotool("search --onlyvisible --name '^(.* — )?Korvani$'");
    return ids.substr(0, ids.find('\n'));
  }

  int VisibleWindows() {
    std::string ids = Xdotool("search --onlyvisible --name ''");
    return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
  }

  // Opens a menu of the menu bar from the keyboard (Alt, then arrows) and chooses its item-th
  // item. Each step waits for the menu to show, so that a busy machine does not lose keys.
  void ChooseMenuItem(int menuIndex, int item) {
    std::string window = Window();
    ASSERT_FALSE(window.empty());
    for (int attempt = 0; attempt < 3; ++attempt) {
      Xdotool("key Escape Escape");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      int before = VisibleWindows();
      Xdotool("windowfocus --sync " + window);
      Xdotool("key --clearmodifiers alt");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::string keys;
      for (int i = 0; i < menuIndex; ++i) keys += " Right";
      Xdotool("key --delay 100" + keys + " Down");
      if (!WaitFor([&] { return VisibleWindows() > before; }, 3)) continue;  // the menu did not open
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      keys.clear();
      for (int i = 1; i < item; ++i) keys += " Down";
      if (!keys.empty()) Xdotool("key --delay 100" + keys);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Xdotool("key Return");
      EXPECT_TRUE(WaitFor([&] { return VisibleWindows() <= before; }, 3)) << "the menu stayed open";
      return;
    }
    ADD_FAILURE() << "menu " << menuIndex << " did not open";
  }

  void Quit(Program& program) {
    Xdotool("windowfocus --sync " + Window());
    Xdotool("key --clearmodifiers ctrl+q");
    int code = -1;
    ASSERT_TRUE(program.Wait(15, &code)) << "Ctrl+Q did not quit";
    EXPECT_EQ(code, 0) << program.StandardError();
  }

  bool OnlyConnected(const std::string& source, const std::string& other) {
    std::vector<std::string> inputs = mServer->Ports("^korvani:", JackPortIsInput);
    if (inputs.empty()) return false;
    return mServer->Connected(source, inputs[0]) && !mServer->Connected(other, inputs[0]);
  }

  void SetServerBufferSize(unsigned frames) {
    pid_t pid = mServer->Spawn({"jack_bufsize", std::to_string(frames)});
    int status = 0;
    WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10);
    ASSERT_TRUE(WaitFor([&] { return mServer->BufferSize() == frames; }, 5));
  }

  TempDir mConfig;
  std::string mRuntime;
  std::string mDisplay;
  std::unique_ptr<JackServer> mServer;
  int mLock = -1;
};

TEST_F(DesktopTest, SourceAndBufferSizeChosenInTheMenusAreThereAtTheNextStart) {
  // One after the other, so that the sources are listed in this order.
  ASSERT_GT(mServer->SpawnClient({"jack_midiseq", "seqa", "48000", "0", "60", "1000"}, "seqa:out"), 0);
  ASSERT_TRUE(WaitFor([&] { return mServer->Ports("^seq").size() == 1; }, 10));
  ASSERT_GT(mServer->SpawnClient({"jack_midiseq", "seqb", "48000", "0", "64", "1000"}, "seqb:out"), 0);
  ASSERT_TRUE(WaitFor([&] { return mServer->Ports("^seq").size() == 2; }, 10));

  auto first = Start(true);
  ASSERT_TRUE(WaitFor(
      [&] {
        std::vector<std::string> inputs = mServer->Ports("^korvani:", JackPortIsInput);
        return !inputs.empty() && mServer->Connected("seqa:out", inputs[0]) &&
               mServer->Connected("seqb:out", inputs[0]);
      },
      10))
      << "every source is connected at the first start";

  ChooseMenuItem(kMIDIInputMenu, 2);
  EXPECT_TRUE(WaitFor([&] { return OnlyConnected("seqb:out", "seqa:out"); }, 5)) << "the second source alone";
  ChooseMenuItem(kBufferSizeMenu, 4);  // 256 frames
  EXPECT_TRUE(WaitFor([&] { return mServer->BufferSize() == 256; }, 5));
  Quit(*first);

  SetServerBufferSize(128);
  auto second = Start(false);
  EXPECT_TRUE(WaitFor([&] { return OnlyConnected("seqb:out", "seqa:out"); }, 10)) << "the stored source alone";
  EXPECT_TRUE(WaitFor([&] { return mServer->BufferSize() == 256; }, 10)) << "the stored buffer size";
  second->Signal(SIGTERM);
  int code = -1;
  EXPECT_TRUE(second->Wait(15, &code));
  EXPECT_EQ(code, 0);
}

TEST_F(DesktopTest, OutputDeviceChosenInTheMenuIsThereAtTheNextStart) {
  // A MIDI source keeps the program's MIDI input on the JACK server in both runs.
  ASSERT_GT(mServer->SpawnClient({"jack_midiseq", "seqa", "48000", "0", "60", "1000"}, "seqa:out"), 0);
  ASSERT_TRUE(WaitFor([&] { return !mServer->Ports("^seqa:").empty(); }, 10));
  auto first = Start(true);
  ASSERT_FALSE(mServer->Ports("^korvani:.*out", JackPortIsOutput).empty()) << "JACK is the default device";
  ChooseMenuItem(kAudioOutputMenu, 2);  // the Null Output, listed after the JACK server
  EXPECT_TRUE(WaitFor([&] { return mServer->Ports("^korvani:.*out", JackPortIsOutput).empty(); }, 5))
      << "the program no longer plays into JACK";
  Quit(*first);
  {
    std::ifstream preferences(mConfig.path() + "/korvani/preferences.json");
    std::string text((std::istreambuf_iterator<char>(preferences)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Null Output"), std::string::npos) << text;
  }

  auto second = Start(true);  // returns once the start has finished
  // The MIDI input still lives on the JACK server; the audio goes to the stored device.
  EXPECT_FALSE(mServer->Ports("^korvani:", JackPortIsInput).empty());
  EXPECT_TRUE(mServer->Ports("^korvani:.*out", JackPortIsOutput).empty()) << "no JACK output at the next start";
  EXPECT_TRUE(second->Running()) << second->StandardError();
}

bool OutputsConnected(const JackServer& server) {
  return server.Connected("korvani:out_1", "system:playback_1") &&
         server.Connected("korvani:out_2", "system:playback_2");
}

// Note 69 from the server's sequencer, heard at 440 Hz in what the program plays there.
void ExpectNote69At440Hz(JackServer& server, const std::string& wav) {
  ASSERT_TRUE(WaitFor([&] { return server.Connected("seq:out", "korvani:Input Port"); }, 10)) << "the keyboard there";
  unsigned rate = 0;
  std::vector<float> samples = RecordFromJack(server, "korvani:out_1", wav, &rate);
  ASSERT_GT(samples.size(), 48000u * 2);
  EXPECT_GT(testsupport::RmsDb(samples.data(), samples.size()), -50.0) << "the recording is silent";
  EXPECT_NEAR(testsupport::PeakFrequency(samples.data(), samples.size(), rate, 100, 2000), 440.0, 2.0);
}

// A second JACK server, under another name, is listed after the default one; chosen, the
// program's one client moves there with its ports and MIDI input, and stays there next time.
TEST_F(DesktopTest, AServerUnderAnotherNameChosenInTheMenuIsPlayedToAndIsThereAtTheNextStart) {
  auto other = JackServer::Start(48000, 128, JackServer::Kind::kAnother);  // offered to the program
  ASSERT_TRUE(other);
  // A keyboard on each server, playing note 69 for 0.8 s of every second.
  for (JackServer* server : {mServer.get(), other.get()})
    ASSERT_GT(server->SpawnClient({"jack_midiseq", "seq", "48000", "0", "69", "38400"}, "seq:out"), 0);
  auto first = Start(true);
  ASSERT_TRUE(WaitFor([&] { return OutputsConnected(*mServer); }, 10)) << first->StandardError();

  // The menu as the user sees it, as a picture.
  OpenMenuForPicture(kAudioOutputMenu);
  RunShell("DISPLAY=" + mDisplay + " XDG_RUNTIME_DIR=" + mRuntime + " " KORVANI_GRAB " 0 " +
           testsupport::ArtifactDir() + "/korvani-audio-output-menu.png 2>&1");
  Xdotool("key Escape Escape");

  ChooseMenuItem(kAudioOutputMenu, 2);  // "JACK (<other>)", after the default server
  EXPECT_TRUE(WaitFor([&] { return OutputsConnected(*other); }, 5)) << first->StandardError();
  EXPECT_TRUE(WaitFor([&] { return mServer->Ports("^korvani").empty(); }, 5)) << "nothing is left on the first";
  ExpectNote69At440Hz(*other, mConfig.path() + "/first.wav");
  Quit(*first);
  {
    std::ifstream preferences(mConfig.path() + "/korvani/preferences.json");
    std::string text((std::istreambuf_iterator<char>(preferences)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"JACK (" + other->name() + ")\""), std::string::npos) << text;
  }

  // Next time the client opens on the stored server straight away.
  Program second(Environment(false));
  EXPECT_TRUE(WaitFor([&] { return OutputsConnected(*other); }, 15)) << second.StandardError();
  EXPECT_TRUE(mServer->Ports("^korvani").empty()) << "never on the default server";
  ExpectNote69At440Hz(*other, mConfig.path() + "/second.wav");
  EXPECT_EQ(second.StandardError().find("is not there"), std::string::npos) << second.StandardError();
  second.Signal(SIGTERM);
  int code = -1;
  EXPECT_TRUE(second.Wait(15, &code));
  EXPECT_EQ(code, 0) << second.StandardError();
  EXPECT_TRUE(WaitFor([&] { return other->Ports("^korvani").empty(); }, 5)) << "its client left before the server";
}

// Without its instrument the program says so in a dialog; a signal ends it as it ends the main
// window, and the status still says that the program could not start.
TEST_F(DesktopTest, TheCannotStartDialogEndsOnCtrlCAndSigterm) {
  TempDir empty;
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    std::map<std::string, std::string> environment = Environment(true, empty.path());
    environment["KORVANI_NO_DIALOGS"] = "";
    Program program(environment);
    ASSERT_TRUE(WaitFor([&] { return !Window().empty() || !program.Running(); }, 20));
    ASSERT_TRUE(program.Running()) << "no dialog: " << program.StandardError();
    program.Signal(signal);
    int code = -1;
    ASSERT_TRUE(program.Wait(10, &code)) << "the dialog did not end";
    EXPECT_EQ(code, 1) << program.StandardError();
    EXPECT_NE(program.StandardError().find("is not installed"), std::string::npos) << program.StandardError();
  }
}

TEST_F(DesktopTest, ScreenshotOfTheWholeWindowWithItsMenuBar) {
  auto program = Start(true);
  std::string window = Window();
  ASSERT_FALSE(window.empty());
  const std::string artifacts = testsupport::ArtifactDir();
  std::string png = artifacts + "/korvani-window.png";
  std::string said = RunShell("DISPLAY=" + mDisplay + " XDG_RUNTIME_DIR=" + mRuntime + " " KORVANI_GRAB " " + window +
                              " " + png + " 2>&1");
  ASSERT_NE(said.find('x'), std::string::npos) << said;
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(said.c_str(), "%dx%d", &width, &height), 2) << said;
  std::string geometry = Xdotool("getwindowgeometry " + window);
  EXPECT_NE(geometry.find(std::to_string(width) + "x" + std::to_string(height)), std::string::npos)
      << "the whole window: " << geometry;
  struct stat info {};
  ASSERT_EQ(stat(png.c_str(), &info), 0);
  EXPECT_GT(info.st_size, 2000) << "a picture with something in it";

  // The same window with the buffer-size menu open, as a second picture.
  OpenMenuForPicture(kBufferSizeMenu);
  RunShell("DISPLAY=" + mDisplay + " XDG_RUNTIME_DIR=" + mRuntime + " " KORVANI_GRAB " 0 " + artifacts +
           "/korvani-buffer-menu.png 2>&1");
  Xdotool("key Escape Escape");
}

}  // namespace
}  // namespace e2e
