// The program as a user runs it: a JACK server, a MIDI sequencer no one here wrote playing into
// it, a recorder listening to what comes out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "Program.h"
#include "support/AudioAnalysis.h"
#include "support/JackServer.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

using testsupport::JackServer;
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
  // A one-second loop: note 69 held for 0.8 s.
  ASSERT_GT(mServer->SpawnClient({"jack_midiseq", "seq", "48000", "0", "69", "38400"}, "seq:out"), 0);
  ASSERT_TRUE(WaitFor([&] { return !mServer->Ports("^seq:").empty(); }, 10));
  Program program(Environment());
  WaitUntilPlaying("seq:out");
  std::vector<std::string> outputs = AudioOutputs();
  ASSERT_FALSE(outputs.empty());

  unsigned rate = 0;
  std::vector<float> samples = Record(outputs[0], 3, &rate);
  ASSERT_EQ(rate, 48000u);
  ASSERT_GT(samples.size(), 48000u * 2) << program.StandardError();
  EXPECT_GT(testsupport::RmsDb(samples.data(), samples.size()), -50.0) << "the recording is silent";
  EXPECT_NEAR(testsupport::PeakFrequency(samples.data(), samples.size(), rate, 100, 2000), 440.0, 2.0);
  EXPECT_TRUE(program.Running()) << program.StandardError();
}

// Connects two ports through a short-lived client of our own; false until both exist and
// their clients are active.
bool ConnectPorts(const std::string& source, const std::string& destination) {
  jack_client_t* client = jack_client_open("e2e-connect", JackNoStartServer, nullptr);
  if (!client) return false;
  const int result = jack_connect(client, source.c_str(), destination.c_str());
  jack_client_close(client);
  return result == 0 || result == EEXIST;
}

TEST_F(ProgramTest, ItsJackPortsAreThereWhileItIsStillStartingAndKeepTheirConnections) {
  ASSERT_GT(mServer->SpawnClient({"jack_midiseq", "seq", "48000", "0", "69", "38400"}, "seq:out"), 0);
  // The instrument's opening waits for this file, and the window comes after the instrument.
  const std::string release = mConfig.path() + "/release-the-instrument";
  std::map<std::string, std::string> environment = Environment(KORVANI_HELD_COMPONENTS);
  environment["KORVANI_TEST_HOLD_FILE"] = release;
  Program program(environment);
  const std::vector<std::string> expected = {"korvani:Input Port", "korvani:out_1", "korvani:out_2"};
  auto ports = [&] {
    std::vector<std::string> names = mServer->Ports("^korvani:");
    std::sort(names.begin(), names.end());
    return names;
  };
  ASSERT_TRUE(WaitFor([&] { return ports() == expected; }, 15)) << "ports while starting: "
                                                                 << testing::PrintToString(ports());
  // Another program connects to them before the window is there.
  ASSERT_TRUE(WaitFor([&] { return ConnectPorts("korvani:out_1", "system:playback_2"); }, 10));
  ASSERT_TRUE(WaitFor([&] { return ConnectPorts("seq:out", "korvani:Input Port"); }, 10));
  EXPECT_TRUE(program.Running()) << program.StandardError();

  std::ofstream(release).put('\n');
  // The device and the MIDI input took those same ports over: connected to the playback as a
  // started device is, the early connections kept, no second port of either kind.
  ASSERT_TRUE(WaitFor([&] { return mServer->Connected("korvani:out_1", "system:playback_1"); }, 15))
      << program.StandardError();
  EXPECT_TRUE(mServer->Connected("korvani:out_1", "system:playback_2"));
  EXPECT_TRUE(mServer->Connected("seq:out", "korvani:Input Port"));
  EXPECT_EQ(ports(), expected);
  EXPECT_TRUE(program.Running()) << program.StandardError();
}

TEST_F(ProgramTest, WithoutAJackServerItStartsOnAnotherDevice) {
  std::map<std::string, std::string> environment = Environment();
  environment["JACK_DEFAULT_SERVER"] = mServer->name() + "-not-running";
  Program program(environment);
  // The instrument is remembered once it plays into the output device.
  const std::string preferences = mConfig.path() + "/korvani/preferences.json";
  ASSERT_TRUE(WaitFor([&] { return access(preferences.c_str(), F_OK) == 0; }, 15)) << program.StandardError();
  program.Signal(SIGINT);
  int code = -1;
  ASSERT_TRUE(program.Wait(15, &code)) << "the program did not quit";
  EXPECT_EQ(code, 0) << program.StandardError();
  EXPECT_EQ(program.StandardError().find("failed"), std::string::npos) << program.StandardError();
  EXPECT_TRUE(mServer->Ports("^korvani").empty());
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
