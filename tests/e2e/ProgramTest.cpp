// The program as a user runs it: a JACK server, a MIDI sequencer no one here wrote playing into
// it, a recorder listening to what comes out.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <jack/jack.h>

#include <cmath>
#include <string>

#include "Program.h"
#include "support/AudioAnalysis.h"
#include "support/JackServer.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

using testsupport::JackServer;
using testsupport::ScopedEnv;
using testsupport::TempDir;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    mServer = std::make_unique<JackServer>();
    ASSERT_TRUE(mServer->running());
  }

  std::map<std::string, std::string> Environment(const std::string& components = KORVANI_REAL_COMPONENTS) {
    return {{"XDG_CONFIG_HOME", mConfig.path()},
            {"KORVANI_COMPONENT_PATH", components},
            {"JACK_DEFAULT_SERVER", mServer->name()},
            {"KORVANI_AUDIO_BACKENDS", ""},
            {"KORVANI_TEST_AUDIO_DEVICES", ""}};
  }

  std::vector<std::string> AudioOutputs() { return mServer->Ports("^korvani:.*out", JackPortIsOutput); }
  std::vector<std::string> MIDIInputs() { return mServer->Ports("^korvani:", JackPortIsInput); }

  // Waits until the program has its JACK ports and has connected the sequencer's output.
  void WaitUntilPlaying(const std::string& sequencerPort) {
    ASSERT_TRUE(WaitFor([&] { return !AudioOutputs().empty(); }, 15)) << "no audio output ports of the program";
    ASSERT_TRUE(WaitFor([&] {
      for (const std::string& input : MIDIInputs())
        if (mServer->Connected(sequencerPort, input)) return true;
      return false;
    }, 10)) << "the program did not connect the MIDI source";
  }

  // A one-second loop: note 69 held for 0.8 s.
  void StartSequencerPlayingNote69() {
    ASSERT_GT(mServer->SpawnClient({"jack_midiseq", "seq", "48000", "0", "69", "38400"}, "seq:out"), 0);
    ASSERT_TRUE(WaitFor([&] { return !mServer->Ports("^seq:").empty(); }, 10));
  }

  void ExpectNote69At440Hz(Program& program) {
    WaitUntilPlaying("seq:out");
    std::vector<std::string> outputs = AudioOutputs();
    ASSERT_FALSE(outputs.empty()) << program.StandardError();
    unsigned rate = 0;
    std::vector<float> samples = Record(outputs[0], 3, &rate);
    ASSERT_EQ(rate, 48000u);
    ASSERT_GT(samples.size(), 48000u * 2) << program.StandardError();
    EXPECT_GT(testsupport::RmsDb(samples.data(), samples.size()), -50.0) << "the recording is silent";
    EXPECT_NEAR(testsupport::PeakFrequency(samples.data(), samples.size(), rate, 100, 2000), 440.0, 2.0);
    EXPECT_TRUE(program.Running()) << program.StandardError();
  }

  std::vector<float> Record(const std::string& port, double seconds, unsigned* rate) {
    std::string wav = mConfig.path() + "/recording.wav";
    pid_t recorder = mServer->Spawn({"jack_rec", "-f", wav, "-d", std::to_string(seconds), "-b", "16", port});
    int status = 0;
    EXPECT_TRUE(WaitFor([&] { return waitpid(recorder, &status, WNOHANG) == recorder; }, seconds + 10));
    return ReadWavFirstChannel(wav, rate);
  }

  TempDir mConfig;
  std::unique_ptr<JackServer> mServer;
};

TEST_F(ProgramTest, Note69FromASequencerSoundsAt440Hz) {
  StartSequencerPlayingNote69();
  Program program(Environment());
  ExpectNote69At440Hz(program);
}

// Installed under a prefix of its own (or from the package, when KORVANI_INSTALLED_PROGRAM names
// it), the program finds its instrument and interface file beside itself, with no variable
// pointing at them and nothing in the user's folder.
TEST_F(ProgramTest, InstalledItFindsItsOwnInstrumentAndPlaysNote69At440Hz) {
  TempDir prefix, userData;
  std::unique_ptr<ScopedEnv> installed;
  const char* named = getenv("KORVANI_INSTALLED_PROGRAM");
  if (named == nullptr || *named == '\0') {
    const std::string install = "'" CMAKE_COMMAND "' --install '" KORVANI_BUILD_DIR "' --prefix '" + prefix.path() +
                                "/some/where' >/dev/null";
    ASSERT_EQ(system(install.c_str()), 0) << install;
    installed = std::make_unique<ScopedEnv>("KORVANI_INSTALLED_PROGRAM", (prefix.path() + "/some/where/bin/korvani").c_str());
  }
  StartSequencerPlayingNote69();
  std::map<std::string, std::string> environment = Environment("");
  environment["KORVANI_NIB_PATH"] = "";
  environment["XDG_DATA_HOME"] = userData.path();
  Program program(environment);
  ExpectNote69At440Hz(program);
}

TEST_F(ProgramTest, QuitEndsTheProgramWithStatusZero) {
  Program program(Environment());
  ASSERT_TRUE(WaitFor([&] { return !AudioOutputs().empty(); }, 15)) << program.StandardError();
  // Ctrl+C in the terminal quits as the menu's Quit does.
  program.Signal(SIGINT);
  int code = -1;
  ASSERT_TRUE(program.Wait(15, &code)) << "the program did not quit";
  EXPECT_EQ(code, 0) << program.StandardError();
  EXPECT_EQ(program.StandardError().find("failed"), std::string::npos) << program.StandardError();
  EXPECT_TRUE(WaitFor([&] { return mServer->Ports("^korvani:").empty(); }, 5)) << "its JACK ports are gone";
}

TEST_F(ProgramTest, WithoutTheInstrumentTheProgramSaysSoAndFails) {
  TempDir empty;
  Program program(Environment(empty.path()));
  int code = 0;
  ASSERT_TRUE(program.Wait(20, &code));
  EXPECT_NE(code, 0);
  std::string said = program.StandardError();
  EXPECT_NE(said.find("is not installed"), std::string::npos) << said;
  EXPECT_NE(said.find(empty.path()), std::string::npos) << "names where it looked: " << said;
}

}  // namespace
}  // namespace e2e
