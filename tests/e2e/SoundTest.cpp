// The instrument's sound survives the program: a preset chosen by a program change from a JACK
// MIDI client is there again after Quit and a new start, and after kill -9 a few seconds later;
// a damaged state file is set aside with one warning and the program plays on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <jack/jack.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Program.h"
#include "host/SoundFile.h"
#include "support/JackServer.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

using testsupport::JackServer;
using testsupport::TempDir;

// StatePath appends this to the configuration folder, and the damaged-file test expects the
// set-aside copy's name to begin with it.
constexpr const char* kStateFileName = "instrument-aumu-Kwvp-Kwv0.json";

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from here with mServer still null; the test body is then not run.
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    mServer = std::make_unique<JackServer>();
    ASSERT_TRUE(mServer->running());
  }

  std::map<std::string, std::string> Environment() {
    // The temporary folders keep the user's own preferences and data out of the test, and the two
    // empty values unset variables the test run may have inherited.
    return {{"XDG_CONFIG_HOME", mConfig.path()},
            {"XDG_DATA_HOME", mData.path()},
            {"KORVANI_COMPONENT_PATH", KORVANI_REAL_COMPONENTS},
            {"JACK_DEFAULT_SERVER", mServer->name()},
            {"KORVANI_AUDIO_BACKENDS", ""},
            {"KORVANI_TEST_AUDIO_DEVICES", ""}};
  }

  std::string StatePath() const { return mConfig.path() + "/korvani/" + kStateFileName; }

  // The program with a MIDI source to play from (its input port needs one at start), connected.
  std::unique_ptr<Program> Start() {
    if (mServer->Ports("^seq:").empty()) {
      EXPECT_GT(mServer->SpawnClient({"jack_midiseq", "seq", "48000", "0", "60", "4000"}, "seq:out"), 0);
    }
    auto program = std::make_unique<Program>(Environment());
    EXPECT_TRUE(WaitFor(
        [&] {
          std::vector<std::string> inputs = MIDIInputs();
          return !inputs.empty() && mServer->Connected("seq:out", inputs[0]);
        },
        15))
        << program->StandardError();
    return program;
  }

  std::vector<std::string> MIDIInputs() { return mServer->Ports("^korvani:", JackPortIsInput); }

  // A keyboard's program button pressed once.
  void SendProgramChange(int program) {
    std::vector<std::string> inputs = MIDIInputs();
    ASSERT_FALSE(inputs.empty());
    // The sender is a separate process, and its exit status tells whether the message went out.
    // That says nothing yet about the program having acted on it.
    pid_t sender = mServer->Spawn({KORVANI_PROGRAM_CHANGE, inputs[0], std::to_string(program)});
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return waitpid(sender, &status, WNOHANG) == sender; }, 20));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program change was not sent";
  }

  void Quit(Program& program) {
    program.Signal(SIGTERM);
    int code = -1;
    // Once Wait succeeds the process is gone, so callers can read a state file that it no longer
    // writes to.
    ASSERT_TRUE(program.Wait(15, &code)) << "the program did not quit";
    EXPECT_EQ(code, 0) << program.StandardError();
  }

  // The state file as the program left it, or nothing.
  std::optional<SoundDocument> StoredState() {
    std::ifstream in(StatePath(), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string reason;
    return ParseSoundDocument(reinterpret_cast<const UInt8*>(text.data()), text.size(), SoundFileKind::kState, &reason);
  }

  void ExpectStoredPreset(SInt32 preset, const std::string& name) {
    std::optional<SoundDocument> state = StoredState();
    // This has to be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(state.has_value()) << "no readable state file";
    EXPECT_EQ(state->preset, preset);
    EXPECT_EQ(state->name, name);
  }

  TempDir mConfig, mData;
  std::unique_ptr<JackServer> mServer;
};

TEST_F(SoundTest, APresetChosenByAProgramChangeIsBackAfterQuitAndANewStart) {
  auto first = Start();
  SendProgramChange(3);
  Quit(*first);
  ExpectStoredPreset(3, "Deep Bass");

  // Started again, it comes back with that sound: quitting at once stores it unchanged (a
  // signal during the start is acted on once the start has finished).
  auto second = Start();
  EXPECT_TRUE(second->Running()) << second->StandardError();
  Quit(*second);
  ExpectStoredPreset(3, "Deep Bass");
}

TEST_F(SoundTest, AChangeIsBackAfterTheProgramIsKilledOnceItIsWritten) {
  auto first = Start();
  SendProgramChange(5);
  // Written a moment after the change, while the program runs on.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::optional<SoundDocument> state = StoredState();
        return state.has_value() && state->preset == 5;
      },
      15));
  first->Signal(SIGKILL);
  int code = -1;
  ASSERT_TRUE(first->Wait(10, &code));
  EXPECT_EQ(code, 128 + SIGKILL);
  ExpectStoredPreset(5, "Glass Keys");
  for (const auto& entry : std::filesystem::directory_iterator(mConfig.path() + "/korvani"))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  auto second = Start();
  Quit(*second);
  ExpectStoredPreset(5, "Glass Keys");
}

TEST_F(SoundTest, ADamagedStateFileIsSetAsideWithOneWarningAndTheProgramPlaysOn) {
  std::filesystem::create_directories(mConfig.path() + "/korvani");
  std::ofstream(StatePath()) << "{\"format\": \"korvani-state\", \"vers";
  auto program = Start();
  ASSERT_TRUE(WaitFor([&] { return !mServer->Ports("^korvani:.*out", JackPortIsOutput).empty(); }, 15));
  EXPECT_TRUE(program->Running()) << program->StandardError();
  const std::string said = program->StandardError();
  size_t warnings = 0;
  for (size_t at = said.find("state file"); at != std::string::npos; at = said.find("state file", at + 1)) ++warnings;
  EXPECT_EQ(warnings, 1u) << said;
  bool setAside = false;
  for (const auto& entry : std::filesystem::directory_iterator(mConfig.path() + "/korvani"))
    setAside = setAside || entry.path().filename().string().rfind(std::string(kStateFileName) + ".damaged-", 0) == 0;
  EXPECT_TRUE(setAside);
  SendProgramChange(1);
  Quit(*program);
  ExpectStoredPreset(1, "Bright Brass");
}

}  // namespace
}  // namespace e2e
