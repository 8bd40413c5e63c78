// A user opens the "MIDI Files" window from the menu, drops a MIDI file from a file manager
// on the list, selects it and chooses Play: the file's notes come out of the real instrument
// at the file's times, and Stop silences them.
#include <jack/jack.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstring>

#include "PlayerSession.h"
#include "host/HostMenus.h"
#include "support/JackServer.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingUI.h"

namespace playertest {
namespace {

using testsupport::JackServer;

#if defined(__SANITIZE_THREAD__)
// Rendering under ThreadSanitizer is many times slower: longer cycles keep the server's
// deadlines within reach.
constexpr unsigned kPeriod = 2048;
#else
constexpr unsigned kPeriod = 128;
#endif

// A JACK client of the test's own that records both output ports of the program into a
// buffer allocated up front; its process callback only copies.
class JackCapture : public Capture {
 public:
  JackCapture(const std::string& server, double seconds) {
    jack_status_t status{};
    mClient = jack_client_open("player-capture", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server.c_str());
    if (mClient == nullptr) return;
    mRate = jack_get_sample_rate(mClient);
    const size_t capacity = static_cast<size_t>(seconds * mRate);
    for (int c = 0; c < 2; ++c) {
      mChannels[c].assign(capacity, 0.0f);
      std::string name = "in_" + std::to_string(c + 1);
      mPorts[c] = jack_port_register(mClient, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    if (mPorts[0] == nullptr || mPorts[1] == nullptr ||
        jack_set_process_callback(mClient, &CaptureProcess, this) != 0 ||
        jack_set_xrun_callback(mClient, &CountXrun, this) != 0 || jack_activate(mClient) != 0) {
      jack_client_close(mClient);
      mClient = nullptr;
    }
  }
  ~JackCapture() override {
    if (mClient == nullptr) return;
    jack_deactivate(mClient);
    jack_client_close(mClient);
  }

  bool open() const { return mClient != nullptr; }
  // The audio output ports of the server whose names match pattern, in name order.
  std::vector<std::string> AudioOutputs(const char* pattern) const {
    std::vector<std::string> names;
    if (const char** ports = jack_get_ports(mClient, pattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
      for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
      jack_free(ports);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string PortName(int channel) const { return jack_port_name(mPorts[channel]); }
  bool Connect(const std::string& source, int channel) {
    int result = jack_connect(mClient, source.c_str(), jack_port_name(mPorts[channel]));
    return result == 0 || result == EEXIST;
  }

  void Pump() override { TBProcessEvents(10); }
  size_t Frames() const override { return mFrames.load(std::memory_order_acquire); }
  std::vector<float> Mono(size_t from, size_t count) const override {
    std::vector<float> mono(count, 0.0f);
    const size_t end = std::min(from + count, Frames());
    for (size_t i = from; i < end; ++i) mono[i - from] = 0.5f * (mChannels[0][i] + mChannels[1][i]);
    return mono;
  }
  double SampleRate() const override { return mRate; }
  size_t CycleFrames() const override { return jack_get_buffer_size(mClient); }
  int Xruns() const { return mXruns.load(); }

 private:
  static int CountXrun(void* arg) {
    static_cast<JackCapture*>(arg)->mXruns.fetch_add(1);
    return 0;
  }
  // Each cycle goes where the server's frame clock puts it: a cycle in which the recorder
  // itself was not run stays silent instead of pulling everything after it earlier.
  static int CaptureProcess(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackCapture*>(arg);
    const jack_nframes_t cycleStart = jack_last_frame_time(self->mClient);
    if (!self->mStarted) {
      self->mStartFrame = cycleStart;
      self->mStarted = true;
    }
    const size_t capacity = self->mChannels[0].size();
    const size_t at = std::min<size_t>(static_cast<jack_nframes_t>(cycleStart - self->mStartFrame), capacity);
    const size_t n = std::min<size_t>(frames, capacity - at);
    for (int c = 0; c < 2; ++c) {
      auto* in = static_cast<const float*>(jack_port_get_buffer(self->mPorts[c], frames));
      std::memcpy(self->mChannels[c].data() + at, in, n * sizeof(float));
    }
    if (at + n > self->mFrames.load(std::memory_order_relaxed)) self->mFrames.store(at + n, std::memory_order_release);
    return 0;
  }

  jack_client_t* mClient = nullptr;
  jack_port_t* mPorts[2] = {nullptr, nullptr};
  std::vector<float> mChannels[2];
  std::atomic<size_t> mFrames{0};
  std::atomic<int> mXruns{0};
  // Process thread only.
  bool mStarted = false;
  jack_nframes_t mStartFrame = 0;
  double mRate = 48000;
};

// A test device driven from the test's thread, one cycle after another: what it plays is
// exact, whatever the load of the machine.
std::string DeviceName(AudioDeviceID device) {
  CFStringRef name = CopyDeviceName(device);
  if (name == nullptr) return std::string();
  char buffer[256] = {};
  CFStringGetCString(name, buffer, sizeof buffer, kCFStringEncodingUTF8);
  CFRelease(name);
  return buffer;
}

class PlayerOnJackTest : public PlayerSession {
 protected:
  void SetUp() override {
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    mServer = std::make_unique<JackServer>(48000, kPeriod);
    ASSERT_TRUE(mServer->running());
    mBackends = std::make_unique<testsupport::ScopedEnv>("KORVANI_AUDIO_BACKENDS", "jack");
    mDevices = std::make_unique<testsupport::ScopedEnv>("KORVANI_TEST_AUDIO_DEVICES", nullptr);
    // The file is the only source of notes here. With the JACK MIDI backend on as well, the
    // server reports xruns all through playback, so no take would show the player's timing.
    mMIDIBackends = std::make_unique<testsupport::ScopedEnv>("KORVANI_MIDI_BACKENDS", "virtual");
    ASSERT_TRUE(mServer->ResetAudioHardwareWithServer()) << "no connection to the test server";
  }
  // The recording client leaves while its server still runs.
  void TearDown() override { mCapture.reset(); }

  std::unique_ptr<testsupport::ScopedEnv> mMIDIBackends;
  std::unique_ptr<JackServer> mServer;
};

TEST_F(PlayerOnJackTest, ADroppedFilePlaysItsNotesAtItsTimesAndStopSilences) {
  PlayerHost* host = StartHost();
  ASSERT_EQ(DeviceName(host->Output().GetOutputDevice()).rfind("JACK", 0), 0u)
      << "output goes to \"" << DeviceName(host->Output().GetOutputDevice()) << "\"";
  ShapeInstrument(host);
  auto capture = std::make_unique<JackCapture>(mServer->name(), 60);
  ASSERT_TRUE(capture->open()) << "the recording client cannot join the server";
  JackCapture* recorder = capture.get();

  ControlRef list = OpenMIDIFilesWindow();
  ASSERT_NE(list, nullptr);
  // The same file twice: selecting the other row loads it again from its start for a new take.
  DropFiles(list, {{"A4 E5 A5.mid", kTune}, {"A4 E5 A5.mid", kTune}});
  if (HasFatalFailure()) return;
  EXPECT_FALSE(host->HasLoadedFile()) << "a drop alone loads nothing";

  // A take in which the server reported xruns may not show the program's timing: the program
  // or the recorder missed cycles because the machine was busy. Such a take is played again;
  // when every take had some, the one with the fewest is judged.
  constexpr int kTakes = 5;
  Take best;
  int bestXruns = -1;
  for (int take = 1; take <= kTakes && bestXruns != 0; ++take) {
    SelectRow(host, list, static_cast<UInt32>((take - 1) % 2));
    if (HasFatalFailure()) return;
    // The program's audio outputs are made again whenever its graph restarts, as loading a
    // file does: connect them now that the file is loaded.
    std::vector<std::string> outputs;
    ASSERT_TRUE(PumpUntil(15, [&] { return (outputs = recorder->AudioOutputs("^korvani:")).size() >= 2; }))
        << "no audio output ports of the program";
    // Connecting fails until the program's client is active: try again until both hold.
    ASSERT_TRUE(PumpUntil(
        15,
        [&] {
          bool ok = true;
          for (int c = 0; c < 2; ++c)
            ok = (recorder->Connect(outputs[c], c) && mServer->Connected(outputs[c], recorder->PortName(c))) && ok;
          return ok;
        }))
        << "cannot connect " << outputs[0] << " and " << outputs[1] << " to the recorder";
    if (mCapture == nullptr) mCapture = std::move(capture);

    const int before = recorder->Xruns();
    Take heard;
    PlayAndStop(host, &heard);
    if (HasFatalFailure()) return;
    const int xruns = recorder->Xruns() - before;
    if (bestXruns < 0 || xruns < bestXruns) {
      best = std::move(heard);
      bestXruns = xruns;
    }
    if (xruns > 0) std::printf("take %d: %d xruns\n", take, xruns);
  }
  SCOPED_TRACE(bestXruns == 0 ? std::string("a take without xruns")
                              : "every take had xruns; judged one with " + std::to_string(bestXruns));
  ExpectTakeOfTheTune(best);
}

class PlayerOnTestDeviceTest : public PlayerSession {
 protected:
  void SetUp() override {
    mBackends = std::make_unique<testsupport::ScopedEnv>("KORVANI_AUDIO_BACKENDS", "test");
    mDevices = std::make_unique<testsupport::ScopedEnv>(
        "KORVANI_TEST_AUDIO_DEVICES",
        R"([{"name": "Player Test Output", "outputs": [2], "rate": 48000, "buffer": 128}])");
    TBResetAudioHardware();
  }
};

TEST_F(PlayerOnTestDeviceTest, ADroppedFilePlaysItsNotesAtItsTimesAndStopSilences) {
  PlayerHost* host = StartHost();
  AudioDeviceID device = TBFindAudioDeviceNamed("Player Test Output");
  ASSERT_NE(device, kAudioDeviceUnknown);
  ASSERT_EQ(host->Output().GetOutputDevice(), device);
  ShapeInstrument(host);
  OpenWindowDropAndSelect(host);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(TBTestDeviceIsRunning(device)) << "loading the file left the graph stopped";

  mCapture = std::make_unique<DeviceCapture>(device, 48000, TBTestDeviceBufferSize(device));
  PlayStopAndCheck(host);
}

TEST_F(PlayerOnTestDeviceTest, TheShortcutsOfPlayAndStopDoWhatTheMenuDoes) {
  mByShortcuts = true;
  PlayerHost* host = StartHost();
  AudioDeviceID device = TBFindAudioDeviceNamed("Player Test Output");
  ASSERT_EQ(host->Output().GetOutputDevice(), device);
  ShapeInstrument(host);
  OpenWindowDropAndSelect(host);
  if (HasFatalFailure()) return;
  mCapture = std::make_unique<DeviceCapture>(device, 48000, TBTestDeviceBufferSize(device));
  PlayStopAndCheck(host);
}

// C5, then G5: short notes that end well before the file does.
const std::vector<Note> kSecondTune = {{72, 0.0, 0.2, 523.251}, {79, 0.4, 0.2, 783.991}};

TEST_F(PlayerOnTestDeviceTest, AnotherRowWhilePlayingSilencesTheFirstFileAndThenPlaysItsOwnToTheEnd) {
  PlayerHost* host = StartHost();
  AudioDeviceID device = TBFindAudioDeviceNamed("Player Test Output");
  ASSERT_EQ(host->Output().GetOutputDevice(), device);
  ShapeInstrument(host);
  mCapture = std::make_unique<DeviceCapture>(device, 48000, TBTestDeviceBufferSize(device));
  ControlRef list = OpenMIDIFilesWindow();
  ASSERT_NE(list, nullptr);
  DropFiles(list, {{"first.mid", kTune}, {"second.mid", kSecondTune}});
  SelectRow(host, list, 0);
  if (HasFatalFailure()) return;

  const size_t playFrame = Play(host);
  WaitForNotes(playFrame, kTune.size(), 0.3);
  ASSERT_FALSE(HasFailure());
  const size_t switchFrame = mCapture->Frames();
  SelectRow(host, list, 1);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(PumpUntil(20, [&] { return mCapture->Frames() >= switchFrame + 48000 / 2; }));
  {
    SCOPED_TRACE("the first file, until the second row was selected");
    const std::vector<float> heard = mCapture->Mono(playFrame, switchFrame - playFrame + 48000 / 2);
    ExpectNotes(heard, kTune, static_cast<double>(switchFrame - playFrame));
    ExpectSilencedAt(heard, static_cast<double>(switchFrame - playFrame));
  }

  SCOPED_TRACE("the second file, from its start");
  const size_t secondFrame = Play(host);
  ASSERT_TRUE(PumpUntil(30, [&] { return !host->IsPlaying(); })) << "the player did not stop at the end of the file";
  EXPECT_TRUE(PumpUntil(10, [&] { return CommandEnabled(kHostCommandPlay) && !CommandEnabled(kHostCommandStop); }))
      << "at the end of the file, Play is enabled again and Stop is not";
  const size_t endFrame = mCapture->Frames();
  ASSERT_TRUE(PumpUntil(20, [&] { return mCapture->Frames() >= endFrame + 48000 / 2; }));
  ExpectNotes(mCapture->Mono(secondFrame, mCapture->Frames() - secondFrame), kSecondTune, -1);
}

}  // namespace
}  // namespace playertest
