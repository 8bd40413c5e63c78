// The ALSA output path for real: the "default" PCM is redefined as the ALSA jack plugin over a
// private dummy JACK server, which paces the writes; a probe client listens to what arrives.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "backends/Backends.h"
#include "support/InstrumentGraph.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

using testsupport::JackServer;
using testsupport::RenderCount;
using testsupport::ScopedEnv;
using testsupport::WaitFor;

// JACK calls Process on its own thread while the test polls, so the values they share are atomic.
struct Probe {
  jack_client_t* client = nullptr;
  jack_port_t* in = nullptr;
  std::atomic<float> peak{0};
  std::atomic<int> cycles{0};
  // The largest absolute sample is gathered in a local and published once per cycle. Samples of
  // -0.5 and 0.3 give a peak of 0.5. Returning 0 tells JACK to go on calling.
  static int Process(jack_nframes_t frames, void* arg) {
    auto* p = static_cast<Probe*>(arg);
    const float* data = static_cast<const float*>(jack_port_get_buffer(p->in, frames));
    float peak = p->peak.load();
    for (jack_nframes_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(data[i]));
    p->peak.store(peak);
    p->cycles.fetch_add(1);
    return 0;
  }
};

TEST(AlsaOutputTest, PlaysThroughTheJackPluginPacedByTheServer) {
  if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
  // The stream converts to true only if the file could be opened, which serves as the test for the
  // plugin's presence.
  if (!std::ifstream("/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_jack.so"))
    GTEST_SKIP() << "the ALSA jack plugin (libasound2-plugins) is not installed";
  auto started = testsupport::JackServer::Start(48000, 256);
  ASSERT_TRUE(started && started->running());
  JackServer& server = *started;
  testsupport::TempDir dir;
  // The exclamation mark makes ALSA replace its existing "default" definition instead of merging
  // with it.
  const std::string config = dir.WriteFile("asound.conf",
                                           "pcm.!default {\n"
                                           "  type jack\n"
                                           "  playback_ports { 0 system:playback_1 1 system:playback_2 }\n"
                                           "}\n");
  // ALSA reads the files in this order, so the private one must come last to override the
  // system's. Both variables have to be set before the hardware is reset below, which looks for
  // devices anew.
  ScopedEnv alsaConfig("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + config).c_str());
  ScopedEnv backends("KORVANI_AUDIO_BACKENDS", "alsa,null");
  TBResetAudioHardware();
  const AudioDeviceID alsa = TBFindAudioDeviceNamed("ALSA default");
  ASSERT_NE(alsa, kAudioDeviceUnknown);
  AudioDeviceID fallback = 0;
  UInt32 size = sizeof fallback;
  ASSERT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &fallback), noErr);
  EXPECT_EQ(fallback, alsa) << "ALSA's default opens, so it is the default output";
  // Equal to the server's period, which the render rate worked out below relies on.
  const UInt32 period = 256;
  ASSERT_EQ(
      AudioDeviceSetProperty(alsa, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof period, &period),
      noErr);

  Probe probe;
  jack_status_t status;
  // JackNoStartServer makes the open fail if the private server cannot be reached, instead of
  // launching another one.
  probe.client = jack_client_open("korvani-alsa-probe", JackNoStartServer, &status);
  ASSERT_NE(probe.client, nullptr);
  probe.in = jack_port_register(probe.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  // The callback has to be set before the client is activated.
  jack_set_process_callback(probe.client, &Probe::Process, &probe);
  ASSERT_EQ(jack_activate(probe.client), 0);

  {
    testsupport::InstrumentGraph g;
    // Velocity 64 sounds at 64 / 128 = 0.5, the peak the probe waits for.
    ASSERT_EQ(MusicDeviceMIDIEvent(g.instrument, 0x90, 60, 64, 0), noErr);
    ASSERT_EQ(AUGraphStart(g.graph), noErr);
    // The plugin's client appears once the stream runs; listen to its first port.
    std::string source;
    ASSERT_TRUE(WaitFor([&] {
      source.clear();
      // rfind with position 0 is a prefix test, so the server's own ports and the probe are
      // skipped. Of the rest the alphabetically smallest name wins, whatever order the server
      // lists them in.
      for (const auto& p : server.Ports("", JackPortIsOutput))
        if (p.rfind("system:", 0) != 0 && p.rfind("korvani", 0) != 0 && (source.empty() || p < source)) source = p;
      return !source.empty();
    }));
    EXPECT_TRUE(WaitFor([&] { return server.Connected(source, "system:playback_1"); })) << source;
    ASSERT_EQ(jack_connect(probe.client, source.c_str(), "korvani-alsa-probe:in"), 0);
    EXPECT_TRUE(WaitFor([&] { return std::fabs(probe.peak.load() - 0.5f) < 1e-3f; })) << "peak " << probe.peak.load();
    // Paced by the server: the instrument renders about one period per server cycle.
    UInt32 before = RenderCount(g.instrument);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    UInt32 after = RenderCount(g.instrument);
    // Half a second was measured, hence the factor 2. The server runs 48000 / 256 = 187.5 cycles a
    // second, so between 93.75 and 281.25 renders pass.
    const double perSecond = (after - before) * 2.0;
    EXPECT_GT(perSecond, 48000.0 / 256 * 0.5);
    EXPECT_LT(perSecond, 48000.0 / 256 * 1.5);

    // An overloaded instrument makes the device run dry; the writer recovers and plays on.
    ASSERT_EQ(AudioUnitSetParameter(g.instrument, testsupport::kTestInstrumentStallMs, 0, 0, 300.0f, 0), noErr);
    // Outlasts the 300 ms stall, which is itself far longer than the 5.3 ms of one period.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    before = RenderCount(g.instrument);
    // Cleared so that the 0.5 heard before the stall cannot satisfy the wait below; the note must
    // be heard again.
    probe.peak.store(0);
    EXPECT_TRUE(WaitFor([&] {
      after = RenderCount(g.instrument);
      return after > before + 50 && std::fabs(probe.peak.load() - 0.5f) < 1e-3f;
    })) << "no recovery after the underrun: "
        << after - before << " renders";
    UInt32 alive = 0;
    size = sizeof alive;
    // The device must have come through the underrun without being reported as gone.
    ASSERT_EQ(AudioDeviceGetProperty(alsa, 0, false, kAudioDevicePropertyDeviceIsAlive, &size, &alive), noErr);
    EXPECT_EQ(alive, 1u);
    ASSERT_EQ(AUGraphStop(g.graph), noErr);
  }
  jack_client_close(probe.client);
  // Runs while the server is still up, since started is destroyed only when the test returns.
  tb::backends::ProcessJack()->Shutdown();
}

}  // namespace
