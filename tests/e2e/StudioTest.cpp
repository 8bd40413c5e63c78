// The program among other JACK programs: the JACK transport started and stopped by another
// program plays and stops its MIDI file.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "PlayerSession.h"
#include "Program.h"
#include "support/AudioAnalysis.h"
#include "support/JackServer.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

using testsupport::JackServer;
using testsupport::TempDir;

// Records the program's first output three times, before, during and after another client rolls
// the JACK transport, and judges each recording by its level. Start launches the program with the
// MIDI file as its argument and returns once its ports are there; TransportClient then moves the
// transport from outside. Silence has to lie below -60 dB and sound above -50 dB, so a level in
// between fails either way.
class StudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    mServer = std::make_unique<JackServer>();
    ASSERT_TRUE(mServer->running());
  }

  std::unique_ptr<Program> Start(std::vector<std::string> arguments = {}) {
    auto program = std::make_unique<Program>(
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", mConfig.path()},
                                           {"KORVANI_COMPONENT_PATH", KORVANI_REAL_COMPONENTS},
                                           {"JACK_DEFAULT_SERVER", mServer->name()},
                                           {"KORVANI_AUDIO_BACKENDS", ""},
                                           {"KORVANI_TEST_AUDIO_DEVICES", ""}},
        std::move(arguments));
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this method
    // returns the program.
    EXPECT_TRUE(WaitFor([&] { return mServer->Ports("^korvani:").size() >= 3; }, 20)) << program->StandardError();
    return program;
  }

  std::unique_ptr<JackServer> mServer;
  TempDir mConfig;
};

// A client of the test's own that moves JACK transport, as a DAW or jack_transport does.
class TransportClient {
 public:
  // With JackNoStartServer the open fails when there is no server, instead of launching one. The
  // test checks open() before the other methods, which pass mClient on as it is.
  TransportClient() { mClient = jack_client_open("transport", JackNoStartServer, nullptr); }
  ~TransportClient() {
    if (mClient) jack_client_close(mClient);
  }
  TransportClient(const TransportClient&) = delete;
  TransportClient& operator=(const TransportClient&) = delete;
  bool open() const { return mClient != nullptr; }
  void Start() { jack_transport_start(mClient); }
  void Stop() { jack_transport_stop(mClient); }
  // False also while JACK reports the transport as starting, so waiting for true waits until it
  // really moves. The null pointer leaves out the position.
  bool Rolling() { return jack_transport_query(mClient, nullptr) == JackTransportRolling; }

 private:
  jack_client_t* mClient = nullptr;
};

TEST_F(StudioTest, TheTransportStartedByAnotherProgramPlaysTheLoadedFileAndItsStopStopsIt) {
  const std::string file = mConfig.WriteFile("long-a4.mid", playertest::MakeSMF({{69, 0.0, 30.0, 440.0}}));
  std::unique_ptr<Program> program = Start({file});
  TransportClient transport;
  ASSERT_TRUE(transport.open());
  unsigned rate = 0;
  auto record = [&](const char* name) {
    return RecordFromJack(*mServer, "korvani:out_1", mConfig.path() + "/" + name, &rate);
  };
  std::vector<float> before = record("before.wav");
  ASSERT_GT(before.size(), 48000u) << program->StandardError();
  EXPECT_LT(testsupport::RmsDb(before.data(), before.size()), -60.0) << "it played before the transport rolled";

  transport.Start();
  ASSERT_TRUE(WaitFor([&] { return transport.Rolling(); }, 5));
  std::vector<float> rolling = record("rolling.wav");
  ASSERT_GT(rolling.size(), 48000u * 2);
  // With 144000 samples recorded, tail is 72000 and the checks read the last 72000.
  const size_t tail = rolling.size() / 2;  // the second half: it has started by then
  EXPECT_GT(testsupport::RmsDb(rolling.data() + tail, rolling.size() - tail), -50.0)
      << "the rolling transport did not play the file: " << program->StandardError();
  EXPECT_NEAR(testsupport::PeakFrequency(rolling.data() + tail, rolling.size() - tail, rate, 100, 2000), 440.0, 2.0);

  transport.Stop();
  ASSERT_TRUE(WaitFor([&] { return !transport.Rolling(); }, 5));
  std::vector<float> stopped = record("stopped.wav");
  ASSERT_GT(stopped.size(), 48000u * 2);
  // The same number of samples is skipped after the stop, so a note still dying away at the start
  // of the recording does not count as playing on.
  EXPECT_LT(testsupport::RmsDb(stopped.data() + tail, stopped.size() - tail), -60.0)
      << "the file played on after the transport stopped";
  EXPECT_TRUE(program->Running()) << program->StandardError();
}

}  // namespace
}  // namespace e2e
