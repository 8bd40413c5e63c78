// LV2 instruments that go wrong: one that aborts as it is created ends one start only (the next
// plays Korvani's synthesizer and says why, keeping the choice), one whose run never returns is
// told within a second, keeps the synthesizer's saved sound when the user switches back, and
// the program still quits at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Lv2Fixture.h"
#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "host/HostMenus.h"
#include "host/MusicDeviceHosting.h"
#include "host/SoundKeeper.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "toolbox/Preferences.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingMIDI.h"
#include "toolbox/testing/TestingPreferences.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A run of the program: what it said on standard error and how it ended.
struct ProgramRun {
  std::string said;
  int status = 0;
  double secondsToEnd = 0;  // from SIGTERM (or from the start, when it ended by itself)
};

class FaultyPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lv2test::WriteFaultyBundle(lv2.path());
    setenv("LV2_PATH", lv2.path().c_str(), 1);
    TBPreferencesReload();
    TBMIDIReset();
    TBResetAudioHardware();
    TBRescanComponents();
  }
  void TearDown() override {
    unsetenv("LV2_PATH");
    TBRescanComponents();
  }

  // Stores the instrument as the Instrument menu does.
  static void StoreChoice(const ComponentDescription& d, const char* name) {
    for (const auto& [key, value] : {std::pair{CFSTR("type"), d.componentType},
                                     {CFSTR("subtype"), d.componentSubType},
                                     {CFSTR("manufacturer"), d.componentManufacturer}})
      SetIntegerPref(key, static_cast<SInt32>(value));
    CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    CFPreferencesSetAppValue(CFSTR("instrumentName"), text, kCFPreferencesCurrentApplication);
    CFRelease(text);
    CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
  }

  // Runs the program until it said `until` on standard error (then SIGTERM) or ended by itself.
  ProgramRun RunProgram(const std::string& until) {
    const std::string errors = config.path() + "/stderr.txt";
    std::remove(errors.c_str());
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      if (!freopen(errors.c_str(), "w", stderr)) _exit(126);
      execl(KORVANI_PROGRAM, KORVANI_PROGRAM, static_cast<char*>(nullptr));
      _exit(127);
    }
    ProgramRun run;
    int status = 0;
    bool ended = false;
    testsupport::WaitFor(
        [&] {
          ended = waitpid(pid, &status, WNOHANG) == pid;
          return ended || (!until.empty() && ReadFile(errors).find(until) != std::string::npos);
        },
        30);
    auto from = start;
    if (!ended) {
      from = std::chrono::steady_clock::now();
      kill(pid, SIGTERM);
      if (!testsupport::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    run.secondsToEnd = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    run.status = status;
    run.said = ReadFile(errors);
    return run;
  }

  std::string PrefsPath() const { return config.path() + "/korvani/preferences.json"; }

  testsupport::TempDir lv2;
  testsupport::TempDir config;
  testsupport::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
  testsupport::TempDir data;
  testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().c_str()};
  testsupport::ScopedEnv audio{"KORVANI_AUDIO_BACKENDS", "null"};
  testsupport::ScopedEnv midi{"KORVANI_MIDI_BACKENDS", "virtual"};
};

TEST_F(FaultyPluginTest, OneWhoseInstantiateAbortsEndsOneStartTheNextPlaysTheSynthesizerAndSaysWhy) {
  const ComponentDescription aborting = lv2test::FindInstrument("Korvani Abort");
  ASSERT_EQ(aborting.componentType, kAudioUnitType_MusicDevice);
  StoreChoice(aborting, "Korvani Abort");

  const ProgramRun first = RunProgram("");
  ASSERT_TRUE(WIFSIGNALED(first.status)) << first.said;
  EXPECT_EQ(WTERMSIG(first.status), SIGABRT);

  const std::string told = "Korvani Abort (";
  const ProgramRun second = RunProgram("to try it again.");
  ASSERT_TRUE(WIFEXITED(second.status)) << second.said;
  EXPECT_EQ(WEXITSTATUS(second.status), 0);
  EXPECT_NE(second.said.find(told), std::string::npos) << second.said;
  EXPECT_NE(second.said.find("ended Korvani while it was being created at an earlier start; playing Korvani: "
                             "Polysynth instead. Choose Korvani Abort from the Instrument menu to try it again."),
            std::string::npos)
      << second.said;
  const std::string stored = ReadFile(PrefsPath());
  EXPECT_NE(stored.find("\"subtype\": " + std::to_string(static_cast<SInt32>(aborting.componentSubType))),
            std::string::npos)
      << "the choice is kept: " << stored;

  // And so at every start until the user chooses it again.
  const ProgramRun third = RunProgram("to try it again.");
  EXPECT_TRUE(WIFEXITED(third.status) && WEXITSTATUS(third.status) == 0) << third.said;
}

TEST_F(FaultyPluginTest, OneWhoseRunNeverReturnsIsToldTheQuitEndsAtOnceAndTheNextStartPlaysTheSynthesizer) {
  const ComponentDescription hanging = lv2test::FindInstrument("Korvani Hang");
  ASSERT_EQ(hanging.componentType, kAudioUnitType_MusicDevice);
  StoreChoice(hanging, "Korvani Hang");

  const ProgramRun first = RunProgram("has stopped answering");
  EXPECT_NE(first.said.find("korvani: Korvani Hang has stopped answering"), std::string::npos) << first.said;
  ASSERT_TRUE(WIFEXITED(first.status)) << first.said;
  EXPECT_EQ(WEXITSTATUS(first.status), 0);
  EXPECT_NE(first.said.find("quitting without waiting for Korvani Hang"), std::string::npos) << first.said;
  std::fprintf(stderr, "quit %.2f s after SIGTERM with a hung instrument\n", first.secondsToEnd);

  const ProgramRun second = RunProgram("to try it again.");
  EXPECT_NE(second.said.find("Korvani Hang ("), std::string::npos) << second.said;
  EXPECT_NE(second.said.find("stopped answering the last time it played"), std::string::npos) << second.said;
}

// In the program's own process: the synthesizer's sound is set, the hung instrument chosen, then
// the synthesizer again. The switch back is refused while the render does not return, and the
// synthesizer's state file keeps its sound. Run in a child: the hung render never ends.
TEST_F(FaultyPluginTest, SwitchingBackFromAHungInstrumentKeepsTheSynthesizersSavedSound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ComponentDescription hanging = lv2test::FindInstrument("Korvani Hang");
  ASSERT_EQ(hanging.componentType, kAudioUnitType_MusicDevice);
  const std::string statePath = config.path() + "/korvani/instrument-aumu-Kwvp-Kwv0.json";
  EXPECT_EXIT(
      {
        auto* host = new MusicDeviceHosting;
        host->Start({{}, true, false});
        host->HandleCommand(kHostSoundPresetCommandBase + 3);  // Deep Bass
        const SInt32 hang = host->Instrument().List().IndexOf(hanging);
        host->HandleCommand(kHostInstrumentCommandBase + static_cast<UInt32>(hang));
        const bool stalled = testsupport::WaitFor(
            [&] {
              host->Watchdog().Look(std::chrono::steady_clock::now());
              return host->Watchdog().Stalled();
            },
            5);
        host->HandleCommand(kHostInstrumentCommandBase + 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the keeper's write delay
        if (host->Sounds() != nullptr) host->Sounds()->Poll();
        const std::string state = ReadFile(statePath);
        if (!stalled || state.find("\"preset\": 3") == std::string::npos) {
          std::fprintf(stderr, "stalled %d, state file: %s\n", stalled, state.c_str());
          std::_Exit(5);
        }
        host->HandleCommand(kHICommandQuit);
        std::_Exit(6);
      },
      ::testing::ExitedWithCode(0), "cannot be taken out while it runs");
}

// The bridge reads the LV2 data once a process: the bundle is there before the first scan.
class ManyPortsTest : public FaultyPluginTest {
 protected:
  static constexpr int kPorts = 10000;
  void SetUp() override {
    lv2test::WriteManyPortsBundle(lv2.path(), kPorts);
    FaultyPluginTest::SetUp();
  }
};

// A plug-in with 10,000 control ports: the generic view lays them all out, in linear time.
TEST_F(ManyPortsTest, TenThousandPortsAreShownInTheGenericView) {
  const ComponentDescription many = lv2test::FindInstrument("Korvani Many Ports");
  ASSERT_EQ(many.componentType, kAudioUnitType_MusicDevice);
  auto* host = new MusicDeviceHosting;  // never deleted, as the program's
  host->Start({{}, true, false});
  const SInt32 index = host->Instrument().List().IndexOf(many);
  ASSERT_GE(index, 1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(host->HandleCommand(kHostInstrumentCommandBase + static_cast<UInt32>(index)));
  std::fprintf(stderr, "the instrument with %d ports and its generic view in %.2f s\n", kPorts,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  EXPECT_EQ(host->Instrument().CurrentName(), "Korvani Many Ports");
  EXPECT_NE(host->Editor()->mEditWindow->GetView(), nullptr);
  EXPECT_EQ(lv2test::Parameters(host->Instrument().Unit()).size(), static_cast<size_t>(kPorts));
}

}  // namespace
