// The output unit on a real JACK server (dummy driver): its ports, their connections to the
// playback ports, the buffer size set on the server, and sound in the cycle.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "backends/Backends.h"
#include "support/InstrumentGraph.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "support/Utf8.h"
#include "support/WaitFor.h"

namespace {

using testsupport::JackServer;
using testsupport::ScopedEnv;
using testsupport::WaitFor;

// Runs the output unit against a real JACK server and checks the result mostly from outside,
// through the ports, connections and buffer size that the server reports. The fixture starts a
// server at 48 kHz with 128 frames and then resets the audio hardware against it; a test that
// plays builds its graph after that, because the graph picks up the device list of that moment.
// Ports, connections and render counts change on other threads or processes, so the tests poll
// them with WaitFor. Recorder is a second client that captures the sound itself. The later tests
// add a second server and move the program's client between the two.
std::string DeviceName(AudioUnit output) {
  AudioDeviceID device = 0;
  UInt32 size = sizeof device;
  if (AudioUnitGetProperty(output, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &device, &size) != noErr) return "";
  CFStringRef name = nullptr;
  size = sizeof name;
  if (AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyDeviceNameCFString, &size, &name) != noErr)
    return "";
  return testsupport::TakeUtf8(name);
}

// A JACK client of the test's own that records one input port into a buffer made up front.
class Recorder {
 public:
  // The buffer holds 480000 samples, ten seconds at the 48 kHz of the first server. It is
  // allocated here because the process callback runs under real-time rules and must not allocate.
  explicit Recorder(const std::string& server) : mSamples(48000 * 10) {
    jack_status_t status;
    // JackServerName makes the call read the extra name argument, and JackNoStartServer makes it
    // fail instead of launching a server when that one is not running.
    mClient = jack_client_open("recorder", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                               server.c_str());
    // Without a client the object stays usable: Connect() returns false and Count() stays 0.
    if (!mClient) return;
    mPort = jack_port_register(mClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // JACK takes the callback only while the client is inactive, and Process() reads mPort, so
    // port and callback are both set before activation.
    jack_set_process_callback(mClient, &Recorder::Process, this);
    jack_activate(mClient);
  }
  // Closing in the destructor body ends the callbacks while mSamples and mCount still exist.
  ~Recorder() {
    if (mClient) jack_client_close(mClient);
  }
  // A failure is reported as false and changes nothing here, so the call can be repeated in
  // WaitFor until the source port can be connected.
  bool Connect(const char* source) { return mClient && jack_connect(mClient, source, "recorder:in") == 0; }
  size_t Count() const { return mCount.load(); }
  // Entries from Count() upwards are still the initial zeros. The vector is never resized, so a
  // reader may go through the entries below Count() while the callback appends behind them.
  const std::vector<float>& Samples() const { return mSamples; }

 private:
  static int Process(jack_nframes_t frames, void* context) {
    auto* self = static_cast<Recorder*>(context);
    const float* in = static_cast<const float*>(jack_port_get_buffer(self->mPort, frames));
    // A relaxed load is enough, since this callback is the one place that writes mCount.
    size_t at = self->mCount.load(std::memory_order_relaxed);
    // Once the buffer is full, further frames are dropped and the count stays at 480000.
    for (jack_nframes_t f = 0; f < frames && at < self->mSamples.size(); ++f) self->mSamples[at++] = in[f];
    // The release store comes after the samples are written, so whoever reads this count in
    // Count() also sees the samples below it.
    self->mCount.store(at, std::memory_order_release);
    return 0;
  }
  jack_client_t* mClient = nullptr;
  jack_port_t* mPort = nullptr;
  std::vector<float> mSamples;
  std::atomic<size_t> mCount{0};
};

// The pointers start out null, and TearDown() resets them one by one in its own order rather than
// leaving that to the members' destruction. GoogleTest calls TearDown() after a skipped or failed
// SetUp() too, where resetting a null pointer does nothing.
class JackOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    server = testsupport::JackServer::Start(48000, 128);
    ASSERT_TRUE(server && server->running());
    // Set before the reset below, so that the device list is built with these two backends: JACK
    // as the default and the Null Output as a device to switch to.
    backends = std::make_unique<ScopedEnv>("KORVANI_AUDIO_BACKENDS", "jack,null");
    ASSERT_TRUE(server->ResetAudioHardwareWithServer()) << "no connection to the test server";
  }
  // Goes from user to provider: the graph first, then the process's JACK client, then the servers
  // it may be connected to. The backend setting is dropped before the last reset, so the list left
  // for the next test is not built with it.
  void TearDown() override {
    graph.reset();
    tb::backends::ProcessJack()->Shutdown();
    another.reset();
    server.reset();
    backends.reset();
    TBResetAudioHardware();
  }
  // A second server under another name, at 44.1 kHz, listed beside the first.
  void StartAnother() {
    // Rate and buffer size both differ from the first server's 48000 and 128, so either value
    // tells which server a device belongs to.
    another = JackServer::Start(44100, 256, JackServer::Kind::kAnother);
    ASSERT_TRUE(another);
    // The second server enters the device list through this reset. Call StartAnother() before
    // looking up device ids or building a graph, because both depend on the current list.
    ASSERT_TRUE(server->ResetAudioHardwareWithServer());
  }
  std::unique_ptr<JackServer> server;
  std::unique_ptr<JackServer> another;
  std::unique_ptr<ScopedEnv> backends;
  std::unique_ptr<testsupport::InstrumentGraph> graph;
};

TEST_F(JackOutputTest, IsTheDefaultDeviceNamedAfterTheServer) {
  AudioDeviceID device = 0;
  UInt32 size = sizeof device;
  ASSERT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &device), noErr);
  CFStringRef name = nullptr;
  size = sizeof name;
  ASSERT_EQ(AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyDeviceNameCFString, &size, &name), noErr);
  EXPECT_EQ(std::string(CFStringGetCStringPtr(name, kCFStringEncodingUTF8)), "JACK (" + server->name() + ")");
  CFRelease(name);
  // The Null Output is listed too, although JACK is the default.
  EXPECT_NE(TBFindAudioDeviceNamed("Null Output"), kAudioDeviceUnknown);
}

TEST_F(JackOutputTest, PortsAppearConnectedToThePlaybackPortsAndPlay) {
  graph = std::make_unique<testsupport::InstrumentGraph>();
  ASSERT_EQ(AUGraphStart(graph->graph), noErr);
  // rfind with position 0 tests for a prefix: it gives 0 if the name starts with this text and
  // npos otherwise.
  ASSERT_EQ(std::string(DeviceName(graph->output)).rfind("JACK (", 0), 0u);
  // Each check opens a short-lived client, which a loaded machine may refuse now and then.
  EXPECT_TRUE(WaitFor([&] { return server->Ports("korvani:out_.*").size() == 2u; }));
  EXPECT_TRUE(WaitFor([&] { return server->Connected("korvani:out_1", "system:playback_1"); }));
  EXPECT_TRUE(WaitFor([&] { return server->Connected("korvani:out_2", "system:playback_2"); }));
  // The instrument renders in the process cycle: its render count climbs in real time.
  ASSERT_EQ(MusicDeviceMIDIEvent(graph->instrument, 0x90, 60, 64, 0), noErr);
  // A cycle of 128 frames at 48 kHz lasts about 2.7 ms, so more than 20 renders take some 55 ms of
  // running cycles.
  EXPECT_TRUE(WaitFor([&] { return testsupport::RenderCount(graph->instrument) > 20; }));
  EXPECT_TRUE(WaitFor([&] { return testsupport::ReceivedMessages(graph->instrument).size() == 1u; }));
  ASSERT_EQ(AUGraphStop(graph->graph), noErr);
  // Read once without waiting: the ports have to be there right after the stop, not come back
  // later.
  EXPECT_EQ(server->Ports("korvani:out_.*").size(), 2u) << "a stopped output keeps its ports";
}

TEST_F(JackOutputTest, ConnectionsTheUserMadeSurviveAStopAndStartButNotALeavingDevice) {
  graph = std::make_unique<testsupport::InstrumentGraph>();
  ASSERT_EQ(AUGraphStart(graph->graph), noErr);
  ASSERT_TRUE(WaitFor([&] { return server->Connected("korvani:out_1", "system:playback_1"); }));
  // What a user does in a patchbay: out_1 to a second playback port as well.
  pid_t connect = server->Spawn({"jack_connect", "korvani:out_1", "system:playback_2"});
  // jack_connect runs as a process of its own, so a valid pid says nothing yet about the
  // connection; the next wait does.
  ASSERT_GT(connect, 0);
  ASSERT_TRUE(WaitFor([&] { return server->Connected("korvani:out_1", "system:playback_2"); }));

  // A new buffer size or a new instrument stops and starts the graph.
  ASSERT_EQ(AUGraphStop(graph->graph), noErr);
  // By itself the program connects out_1 to playback_1 and out_2 to playback_2. The crossed pair
  // from out_1 to playback_2 can therefore be there after the restart only if it was kept or
  // restored.
  ASSERT_EQ(AUGraphStart(graph->graph), noErr);
  // Each check opens a short-lived client, which a loaded machine may refuse now and then.
  EXPECT_TRUE(WaitFor([&] { return server->Connected("korvani:out_1", "system:playback_2"); }))
      << "the user's connection is kept";
  EXPECT_TRUE(WaitFor([&] { return server->Connected("korvani:out_2", "system:playback_2"); }));

  // Choosing another output device takes the program's ports off the server.
  AudioDeviceID null = TBFindAudioDeviceNamed("Null Output");
  ASSERT_NE(null, kAudioDeviceUnknown);
  ASSERT_EQ(AudioUnitSetProperty(graph->output, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &null, sizeof null),
            noErr);
  // An empty list means the ports themselves are gone, not merely disconnected.
  EXPECT_TRUE(WaitFor([&] { return server->Ports("korvani:out_.*").empty(); }));
}

TEST_F(JackOutputTest, StoppingMidNoteFadesOutInsteadOfClicking) {
  graph = std::make_unique<testsupport::InstrumentGraph>();
  ASSERT_EQ(AUGraphStart(graph->graph), noErr);
  // Created after the graph has started, since out_1 must exist before it can be recorded.
  Recorder recorder(server->name());
  ASSERT_TRUE(WaitFor([&] { return recorder.Connect("korvani:out_1"); }));
  ASSERT_EQ(MusicDeviceMIDIEvent(graph->instrument, 0x90, 60, 127, 0), noErr);  // a steady level of 127/128
  // 4800 samples are 100 ms at 48 kHz, enough to have the steady level recorded before the stop.
  ASSERT_TRUE(WaitFor([&] { return recorder.Count() > 4800; }));
  ASSERT_EQ(AUGraphStop(graph->graph), noErr);
  // Another 100 ms are recorded from here on, so that the fade and the silence after it are both
  // in the buffer.
  const size_t stoppedAt = recorder.Count();
  ASSERT_TRUE(WaitFor([&] { return recorder.Count() > stoppedAt + 4800; }));

  const std::vector<float>& samples = recorder.Samples();
  const size_t end = recorder.Count();
  // The search skips the silence before the note. The steady level is 127/128, about 0.992, so 0.9
  // is passed when the note begins. The jump up to that sample is left out, because the loop below
  // starts comparing one sample later.
  size_t firstLoud = 0;
  while (firstLoud < end && samples[firstLoud] < 0.9f) ++firstLoud;
  ASSERT_LT(firstLoud, end) << "the note sounded";
  float largestStep = 0.0f;
  for (size_t i = firstLoud + 1; i < end; ++i)
    largestStep = std::max(largestStep, std::fabs(samples[i] - samples[i - 1]));
  // A linear fall from 0.992 over a cycle of 128 frames changes by about 0.008 per sample, far
  // below the limit, while a hard cut would show as one step of 0.992.
  EXPECT_LT(largestStep, 0.05f) << "the level falls to silence over a cycle, not in one step";
  EXPECT_EQ(samples[end - 1], 0.0f) << "silence after the stop";
}

TEST_F(JackOutputTest, BufferSizeIsSetOnTheServer) {
  AudioDeviceID device = 0;
  UInt32 size = sizeof device;
  ASSERT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &device), noErr);
  graph = std::make_unique<testsupport::InstrumentGraph>();
  ASSERT_EQ(AUGraphStart(graph->graph), noErr);
  // Differs from the 128 frames the server was started with, so reading 256 back proves a change.
  const UInt32 frames = 256;
  ASSERT_EQ(
      AudioDeviceSetProperty(device, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames),
      noErr);
  EXPECT_TRUE(WaitFor([&] { return server->BufferSize() == 256; }));
  UInt32 now = 0;
  size = sizeof now;
  // The server has changed by now; the device's own property is polled separately, because it may
  // follow later.
  EXPECT_TRUE(WaitFor([&] {
    AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyBufferFrameSize, &size, &now);
    return now == 256;
  }));
}

TEST_F(JackOutputTest, AServerThatGoesAwayLeavesTheGraphStoppable) {
  graph = std::make_unique<testsupport::InstrumentGraph>();
  ASSERT_EQ(AUGraphStart(graph->graph), noErr);
  // Ends the server under a running graph. The pointer is null from here on, so nothing below may
  // use it, and the reset in TearDown() has no effect.
  server.reset();
  AudioDeviceID device = 0;
  UInt32 size = sizeof device;
  ASSERT_EQ(AUGraphStop(graph->graph), noErr);
  AUGraphStart(graph->graph);  // may fail with the server gone; must not crash or hang
  // The output unit must still be able to name its current device; the id is needed for the next
  // check.
  EXPECT_EQ(AudioUnitGetProperty(graph->output, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &device, &size), noErr);
  UInt32 alive = 1;
  size = sizeof alive;
  // The loss is noticed asynchronously. alive starts at 1, so a read that delivers nothing cannot
  // pass for a dead device.
  EXPECT_TRUE(WaitFor([&] {
    AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyDeviceIsAlive, &size, &alive);
    return alive == 0;
  }));
  // Stopping must succeed whether or not the start above did.
  EXPECT_EQ(AUGraphStop(graph->graph), noErr);
}

// Reads one number of a device as a Float64, which holds each UInt32 value exactly. The nominal
// rate is a Float64 property; the others asked for here are UInt32, so a property of another type
// would need a branch of its own.
Float64 DeviceProperty(AudioDeviceID device, AudioDevicePropertyID property) {
  if (property == kAudioDevicePropertyNominalSampleRate) {
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    AudioDeviceGetProperty(device, 0, false, property, &size, &rate);
    return rate;
  }
  UInt32 value = 0;
  UInt32 size = sizeof value;
  AudioDeviceGetProperty(device, 0, false, property, &size, &value);
  return value;
}

TEST_F(JackOutputTest, AnotherServerIsADeviceAndTakingItMovesThePlayingGraphThereAtItsRate) {
  StartAnother();
  // Both ids are looked up after StartAnother(), whose reset rebuilds the list, and are used to
  // the end of the test without another reset.
  const AudioDeviceID first = TBFindAudioDeviceNamed(("JACK (" + server->name() + ")").c_str());
  const AudioDeviceID second = TBFindAudioDeviceNamed(("JACK (" + another->name() + ")").c_str());
  ASSERT_NE(second, kAudioDeviceUnknown);
  EXPECT_EQ(DeviceProperty(second, kAudioDevicePropertyDeviceIsAlive), 1.0);
  EXPECT_EQ(DeviceProperty(second, kAudioDevicePropertyBufferFrameSize), 0.0) << "not known before the client is there";
  graph = std::make_unique<testsupport::InstrumentGraph>();
  ASSERT_EQ(AUGraphStart(graph->graph), noErr);
  ASSERT_EQ(DeviceName(graph->output), "JACK (" + server->name() + ")");
  ASSERT_TRUE(WaitFor([&] { return server->Connected("korvani:out_1", "system:playback_1"); }));

  ASSERT_EQ(AudioUnitSetProperty(graph->output, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &second, sizeof second),
            noErr);
  // Rate and buffer size are read without polling: the switch must be complete when the property
  // call returns.
  EXPECT_EQ(DeviceProperty(second, kAudioDevicePropertyNominalSampleRate), 44100.0);
  EXPECT_EQ(DeviceProperty(second, kAudioDevicePropertyBufferFrameSize), 256.0);
  AudioStreamBasicDescription format{};
  UInt32 size = sizeof format;
  ASSERT_EQ(AudioUnitGetProperty(graph->instrument, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format,
                                 &size),
            noErr);
  EXPECT_EQ(format.mSampleRate, 44100.0) << "the instrument renders at the new server's rate";
  EXPECT_TRUE(WaitFor([&] {
    return another->Connected("korvani:out_1", "system:playback_1") &&
           another->Connected("korvani:out_2", "system:playback_2");
  }));
  // The pattern takes in each port whose name begins with korvani, so a remaining MIDI port would
  // be found as well.
  EXPECT_TRUE(WaitFor([&] { return server->Ports("^korvani").empty(); })) << "the client left the first server";
  // Counted after the switch, so that renders from the first server's cycles do not help. Twenty
  // cycles of 256 frames at 44.1 kHz take about 116 ms.
  const UInt32 renders = testsupport::RenderCount(graph->instrument);
  EXPECT_TRUE(WaitFor([&] { return testsupport::RenderCount(graph->instrument) > renders + 20; }))
      << "the instrument renders in the new server's cycles";
  EXPECT_EQ(DeviceProperty(first, kAudioDevicePropertyDeviceIsAlive), 1.0) << "the first server still runs";

  // And back: the device of the first server keeps its id and takes the client home.
  ASSERT_EQ(AudioUnitSetProperty(graph->output, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &first, sizeof first),
            noErr);
  EXPECT_TRUE(WaitFor([&] { return server->Connected("korvani:out_2", "system:playback_2"); }));
  EXPECT_TRUE(WaitFor([&] { return another->Ports("^korvani").empty(); }));
  EXPECT_EQ(DeviceProperty(first, kAudioDevicePropertyNominalSampleRate), 48000.0);
}

// The device stored last time names the server the client first opens on, if that one runs;
// a stored device that is not a JACK server gets the MIDI input there and no outputs.
TEST_F(JackOutputTest, TheEarlyStartOpensOnTheServerOfTheStoredDevice) {
  StartAnother();
  // The client must be closed first, since the cases below are about where a newly opened one
  // goes.
  tb::backends::ProcessJack()->Shutdown();
  // "another" stands for the second server's device, whose name is known only at run time. With
  // nothing stored, or a JACK name that is cut short or matches no running server, the client
  // opens on the first server with outputs. Names of other kinds of device also lead there, but
  // without outputs.
  const struct {
    const char* stored;
    bool onAnother;
    bool outputs;
  } cases[] = {{"another", true, true},
               {nullptr, false, true},
               {"Null Output", false, false},
               {"hw:CARD=PCH,DEV=0", false, false},
               {"JACK (korvani-not-running)", false, true},
               {"JACK (", false, true}};
  for (const auto& c : cases) {
    const std::string stored = c.stored && std::string(c.stored) == "another" ? "JACK (" + another->name() + ")"
                               : c.stored                                     ? c.stored
                                                                              : "";
    SCOPED_TRACE(stored);
    // A loaded machine may refuse the one connection an early start tries: started again then.
    ASSERT_TRUE(WaitFor([&] {
      // Each attempt begins without a client, so a refused one leaves nothing behind for the next.
      tb::backends::ProcessJack()->Shutdown();
      // A missing stored device is passed on as null, not as the empty string used for the trace.
      TBAudioHardwareStartEarlyOn(nullptr, c.stored ? stored.c_str() : nullptr);
      return tb::backends::ProcessJack()->Get() != nullptr;
    }));
    JackServer& there = c.onAnother ? *another : *server;
    JackServer& elsewhere = c.onAnother ? *server : *another;
    EXPECT_EQ(tb::backends::ProcessJack()->ServerName(), there.name());
    EXPECT_TRUE(WaitFor([&] { return there.Ports("^korvani:Input Port").size() == 1u; })) << "the MIDI input is there";
    // Read once after the wait above: by the time the MIDI input is there, the outputs must be
    // too.
    EXPECT_EQ(there.Ports("^korvani:out_").size(), c.outputs ? 2u : 0u) << "the outputs are reserved there";
    EXPECT_TRUE(elsewhere.Ports("^korvani").empty());
    tb::backends::ProcessJack()->Shutdown();
  }
}

}  // namespace
