// What other programs on the JACK server see of the program's start, watched from exec by a
// JACK client of the test's own: only the ports the stored choices use ever appear, and a note
// sent the moment the MIDI input can be connected is played.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Program.h"
#include "support/AudioAnalysis.h"
#include "support/JackServer.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

using testsupport::JackServer;
using testsupport::TempDir;

// A client on the test's server: a MIDI output that sends one note-on (note 69) in the first
// cycle after Send, and the names of every port that was ever registered on the server.
class Watcher {
 public:
  explicit Watcher(const std::string& server) {
    jack_status_t status{};
    mClient = jack_client_open("start-watcher", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server.c_str());
    if (mClient == nullptr) return;
    mOut = jack_port_register(mClient, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(mClient, &Watcher::Process, this);
    jack_set_port_registration_callback(mClient, &Watcher::Registered, this);
    jack_activate(mClient);
  }
  ~Watcher() {
    if (mClient != nullptr) jack_client_close(mClient);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  bool open() const { return mClient != nullptr && mOut != nullptr; }
  std::string OutName() const { return jack_port_name(mOut); }
  bool Connect(const std::string& port) { return jack_connect(mClient, OutName().c_str(), port.c_str()) == 0; }
  bool ConnectedTo(const std::string& port) const { return jack_port_connected_to(mOut, port.c_str()) != 0; }
  void Send() { mSend.store(true); }
  bool Sent() const { return mSent.load(); }
  // The ports whose names match `pattern` now.
  std::set<std::string> PortsNow(const std::string& pattern) const {
    std::set<std::string> names;
    if (const char** ports = jack_get_ports(mClient, pattern.c_str(), nullptr, 0)) {
      for (const char** p = ports; *p != nullptr; ++p) names.insert(*p);
      jack_free(ports);
    }
    return names;
  }
  std::set<std::string> EverRegistered() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRegistered;
  }

 private:
  static int Process(jack_nframes_t frames, void* self) {
    auto* w = static_cast<Watcher*>(self);
    void* buffer = jack_port_get_buffer(w->mOut, frames);
    jack_midi_clear_buffer(buffer);
    if (w->mSend.exchange(false)) {
      const jack_midi_data_t note[3] = {0x90, 69, 100};
      if (jack_midi_event_write(buffer, 0, note, 3) == 0) w->mSent.store(true);
    }
    return 0;
  }
  static void Registered(jack_port_id_t id, int registered, void* self) {
    auto* w = static_cast<Watcher*>(self);
    if (registered == 0) return;
    if (jack_port_t* port = jack_port_by_id(w->mClient, id)) {
      std::lock_guard<std::mutex> lock(w->mMutex);
      w->mRegistered.insert(jack_port_name(port));
    }
  }

  jack_client_t* mClient = nullptr;
  jack_port_t* mOut = nullptr;
  std::atomic<bool> mSend{false};
  std::atomic<bool> mSent{false};
  std::mutex mMutex;
  std::set<std::string> mRegistered;
};

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    mServer = std::make_unique<JackServer>();
    ASSERT_TRUE(mServer->running());
    mWatcher = std::make_unique<Watcher>(mServer->name());
    ASSERT_TRUE(mWatcher->open());
  }
  void TearDown() override {
    mWatcher.reset();
    mServer.reset();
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

  TempDir mConfig;
  std::unique_ptr<JackServer> mServer;
  std::unique_ptr<Watcher> mWatcher;
};

// The MIDI input is connected to the watcher's output by the program (it takes every source)
// once its start has finished: until then, and after, no output of the program is on the server.
TEST_F(StartTest, WithTheNullOutputStoredNoJackOutputEverAppears) {
  StorePreferences(R"({"name": "Null Output"})");
  Program program(Environment());
  std::set<std::string> seen;
  const std::string input = "korvani:Input Port";
  bool started = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!started && std::chrono::steady_clock::now() < deadline && program.Running()) {
    for (const std::string& name : mWatcher->PortsNow("^korvani:")) seen.insert(name);
    started = mWatcher->ConnectedTo(input);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started) << program.StandardError();
  // A while longer, as long as the start took: nothing comes later either.
  for (int i = 0; i < 50; ++i) {
    for (const std::string& name : mWatcher->PortsNow("^korvani:")) seen.insert(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const std::string& name : mWatcher->EverRegistered())
    if (name.rfind("korvani:", 0) == 0) seen.insert(name);
  EXPECT_EQ(seen, std::set<std::string>{input}) << program.StandardError();
  EXPECT_TRUE(program.Running()) << program.StandardError();
}

// Like a sequencer that starts playing as soon as the ports appear: the note goes out in the
// first cycle after the watcher could connect, long before the instrument plays, and sounds.
TEST_F(StartTest, ANoteSentTheMomentThePortsConnectSounds) {
  Program program(Environment());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool connected = false;
  while (!connected && std::chrono::steady_clock::now() < deadline && program.Running()) {
    connected = !mWatcher->PortsNow("^korvani:Input Port$").empty() && mWatcher->Connect("korvani:Input Port");
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(connected) << program.StandardError();
  mWatcher->Send();
  ASSERT_TRUE(WaitFor([&] { return mWatcher->Sent(); }, 5));
  // The note is held (no note-off): it sounds on while the output is recorded.
  ASSERT_TRUE(WaitFor([&] { return !mWatcher->PortsNow("^korvani:out_1$").empty(); }, 30)) << program.StandardError();
  unsigned rate = 0;
  std::vector<float> samples = RecordFromJack(*mServer, "korvani:out_1", mConfig.path() + "/first-note.wav", &rate);
  ASSERT_GT(samples.size(), 48000u * 2) << program.StandardError();
  EXPECT_GT(testsupport::RmsDb(samples.data(), samples.size()), -50.0) << "the first note was lost";
  EXPECT_NEAR(testsupport::PeakFrequency(samples.data(), samples.size(), rate, 100, 2000), 440.0, 2.0);
}

}  // namespace
}  // namespace e2e
