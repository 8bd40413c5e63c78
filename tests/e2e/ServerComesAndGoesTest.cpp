// The program while its JACK server goes away and comes back, or comes only after the program:
// it plays on into the Null Output, says so, and takes the server up again by itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

class ServerComesAndGoesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    mServer = std::make_unique<JackServer>();
    ASSERT_TRUE(mServer->running());
  }

  std::map<std::string, std::string> Environment() {
    return {{"XDG_CONFIG_HOME", mConfig.path()},
            {"KORVANI_COMPONENT_PATH", KORVANI_REAL_COMPONENTS},
            {"JACK_DEFAULT_SERVER", mServer->name()},
            {"KORVANI_AUDIO_BACKENDS", ""},
            {"KORVANI_TEST_AUDIO_DEVICES", ""}};
  }

  void StorePreferences(const std::string& json) {
    mkdir((mConfig.path() + "/korvani").c_str(), 0700);
    std::ofstream(mConfig.path() + "/korvani/preferences.json") << json;
  }

  // The program's outputs exist and are connected to the playback ports.
  bool OutputsConnected() {
    return mServer->Connected("korvani:out_1", "system:playback_1") &&
           mServer->Connected("korvani:out_2", "system:playback_2");
  }

  // A one-second loop: note 69 held for 0.8 s.
  void StartSequencer() {
    ASSERT_GT(mServer->SpawnClient({"jack_midiseq", "seq", "48000", "0", "69", "38400"}, "seq:out"), 0);
  }

  void ExpectNote69At440Hz(Program& program) {
    ASSERT_TRUE(WaitFor([&] { return mServer->Connected("seq:out", "korvani:Input Port"); }, 10))
        << program.StandardError();
    unsigned rate = 0;
    std::vector<float> samples = RecordFromJack(*mServer, "korvani:out_1", mConfig.path() + "/recording.wav", &rate);
    ASSERT_GT(samples.size(), 48000u * 2) << program.StandardError();
    EXPECT_GT(testsupport::RmsDb(samples.data(), samples.size()), -50.0) << "the recording is silent";
    EXPECT_NEAR(testsupport::PeakFrequency(samples.data(), samples.size(), rate, 100, 2000), 440.0, 2.0);
  }

  bool Says(Program& program, const std::string& text, double seconds = 10) {
    return WaitFor([&] { return program.StandardError().find(text) != std::string::npos; }, seconds);
  }

  void QuitWithStatusZero(Program& program) {
    program.Signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(program.Wait(15, &code)) << "the program did not end";
    EXPECT_EQ(code, 0) << program.StandardError();
    // Its client leaves the server before the server is stopped (a server stopped while a
    // client is leaving waits out its timeout).
    EXPECT_TRUE(WaitFor([&] { return mServer->Ports("^korvani").empty(); }, 5)) << "its JACK ports are gone";
  }

  TempDir mConfig;
  std::unique_ptr<JackServer> mServer;
};

TEST_F(ServerComesAndGoesTest, AKilledServerLeavesItPlayingSilentlyUntilTheServerIsBackThenItPlaysThere) {
  StorePreferences(R"({"midiname": "seq:out"})");
  StartSequencer();
  Program program(Environment());
  ASSERT_TRUE(WaitFor([&] { return OutputsConnected(); }, 15)) << program.StandardError();
  ASSERT_TRUE(WaitFor([&] { return mServer->Connected("seq:out", "korvani:Input Port"); }, 10));

  mServer->Kill(SIGKILL);  // as a crash, in the middle of a note
  const std::string device = "\"JACK (" + mServer->name() + ")\"";
  EXPECT_TRUE(Says(program, device + " has gone away: playing to the Null Output (silent)."))
      << program.StandardError();
  EXPECT_TRUE(program.Running()) << program.StandardError();

  ASSERT_TRUE(mServer->Restart());
  EXPECT_TRUE(WaitFor([&] { return OutputsConnected(); }, 10)) << program.StandardError();
  EXPECT_TRUE(Says(program, device + " is back: playing to it again.")) << program.StandardError();
  // The chosen source comes back with the new server: connected again, and heard.
  StartSequencer();
  ExpectNote69At440Hz(program);
  EXPECT_TRUE(program.Running()) << program.StandardError();
  QuitWithStatusZero(program);
}

TEST_F(ServerComesAndGoesTest, WithoutAServerAtTheStartItSaysSoAndTakesUpOneThatComesLater) {
  mServer->Kill(SIGTERM);
  Program program(Environment());
  EXPECT_TRUE(Says(program,
                   "No JACK server: playing to the Null Output (silent). To hear Korvani, start JACK (or PipeWire's "
                   "JACK): Korvani plays to it by itself. Or choose an ALSA device from the Audio Output menu.",
                   15))
      << program.StandardError();
  EXPECT_TRUE(program.Running()) << program.StandardError();

  ASSERT_TRUE(mServer->Restart());
  EXPECT_TRUE(WaitFor([&] { return OutputsConnected(); }, 10)) << program.StandardError();
  // Every source is connected, one started after the program too.
  StartSequencer();
  ExpectNote69At440Hz(program);
  QuitWithStatusZero(program);
}

TEST_F(ServerComesAndGoesTest, AStoredDeviceOrSourceThatIsNotThereIsTold) {
  StorePreferences(R"json({"name": "JACK (elsewhere)", "midiname": "Grand Piano"})json");
  Program program(Environment());
  EXPECT_TRUE(Says(program, "The MIDI source \"Grand Piano\" is not there: playing from every MIDI source.", 15))
      << program.StandardError();
  EXPECT_TRUE(Says(
      program, "The audio output \"JACK (elsewhere)\" is not there: playing to \"JACK (" + mServer->name() + ")\"."))
      << program.StandardError();
  QuitWithStatusZero(program);
}

// A server shared with other programs keeps the buffer size it runs at: no stored size, no change.
TEST_F(ServerComesAndGoesTest, AServerAt64FramesIsStillAt64AfterTheProgramStartedAndQuit) {
  mServer.reset();
  mServer = std::make_unique<JackServer>(48000, 64);
  ASSERT_TRUE(mServer->running());
  ASSERT_EQ(mServer->BufferSize(), 64u);
  Program program(Environment());
  ASSERT_TRUE(WaitFor([&] { return OutputsConnected(); }, 15)) << program.StandardError();
  // Past the start: the instrument is in and the preferences are written.
  const std::string preferences = mConfig.path() + "/korvani/preferences.json";
  ASSERT_TRUE(WaitFor([&] { return access(preferences.c_str(), F_OK) == 0; }, 15)) << program.StandardError();
  EXPECT_EQ(mServer->BufferSize(), 64u);
  QuitWithStatusZero(program);
  EXPECT_EQ(mServer->BufferSize(), 64u);
}

}  // namespace
}  // namespace e2e
