// Live MIDI at its own frame: another JACK client writes notes at chosen frames of its cycles,
// the toolbox's JACK MIDI port delivers them to a read proc that sends them with offset 0 (as
// the host does), and a third client records the output: each note sounds from the frame of
// its cycle at which it was written.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dsp/Parameters.h"
#include "backends/Backends.h"
#include "support/InstrumentGraph.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "toolbox/MIDIServices.h"
#include "toolbox/testing/TestingMIDI.h"

namespace {

using testsupport::JackServer;
using testsupport::WaitFor;

constexpr unsigned kPeriod = 256;
constexpr ComponentDescription kPolysynth{'aumu', 'Kwvp', 'Kwv0', 0, 0};

// Writes up to two note-ons (note 60 at velocity 100, 67 at 50) at the frames asked for, in the next cycle, and
// their note-offs three cycles later.
struct Sender {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  std::atomic<int> first{-1}, second{-1};
  std::atomic<int64_t> writtenAt{-1};  // the absolute frame of the first note
  std::atomic<int> offIn{0};           // cycles until the note-offs

  static int Process(jack_nframes_t frames, void* arg) {
    auto* s = static_cast<Sender*>(arg);
    void* buffer = jack_port_get_buffer(s->port, frames);
    jack_midi_clear_buffer(buffer);
    if (s->offIn.load() > 0 && s->offIn.fetch_sub(1) == 1) {
      const jack_midi_data_t off[] = {0x80, 60, 0, 0x80, 67, 0};
      jack_midi_event_write(buffer, 0, off, 3);
      jack_midi_event_write(buffer, 0, off + 3, 3);
    }
    const int a = s->first.exchange(-1);
    if (a >= 0) {
      const int b = s->second.exchange(-1);
      const jack_midi_data_t on[] = {0x90, 60, 100, 0x90, 67, 50};
      jack_midi_event_write(buffer, static_cast<jack_nframes_t>(a), on, 3);
      if (b >= 0) jack_midi_event_write(buffer, static_cast<jack_nframes_t>(b), on + 3, 3);
      s->writtenAt.store(int64_t(jack_last_frame_time(s->client)) + a);
      s->offIn = 3;
    }
    return 0;
  }
};

// Once armed, keeps the absolute frame of the output's first sound and the samples from there on.
struct Recorder {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  std::atomic<bool> armed{false};
  std::atomic<int64_t> onset{-1};
  std::vector<float> samples = std::vector<float>(kPeriod * 8);
  std::atomic<size_t> kept{0};

  static int Process(jack_nframes_t frames, void* arg) {
    auto* r = static_cast<Recorder*>(arg);
    if (!r->armed.load()) return 0;
    const auto* in = static_cast<const float*>(jack_port_get_buffer(r->port, frames));
    size_t kept = r->kept.load(std::memory_order_relaxed);
    for (jack_nframes_t f = 0; f < frames; ++f) {
      if (r->onset.load(std::memory_order_relaxed) < 0 && in[f] != 0.0f)
        r->onset.store(int64_t(jack_last_frame_time(r->client)) + f);
      if (r->onset.load(std::memory_order_relaxed) >= 0 && kept < r->samples.size()) r->samples[kept++] = in[f];
    }
    r->kept.store(kept, std::memory_order_release);
    return 0;
  }
};

// The host's read proc, shortened: every three-byte channel message goes to the unit with offset 0.
void SendToUnit(const MIDIPacketList* list, void* refCon, void*) {
  const MIDIPacket* packet = &list->packet[0];
  for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
    for (UInt16 b = 0; b + 3 <= packet->length; b += 3)
      MusicDeviceMIDIEvent(static_cast<AudioUnit>(refCon), packet->data[b], packet->data[b + 1], packet->data[b + 2],
                           0);
}

class LiveTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    server = JackServer::Start(48000, kPeriod);
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->ResetAudioHardwareWithServer()) << "no connection to the test server";
    TBMIDIReset();
    TBRescanComponents();
  }
  void TearDown() override {
    for (jack_client_t* c : {sender.client, recorder.client})
      if (c) jack_client_close(c);
    if (graph) {
      AUGraphStop(graph);
      DisposeAUGraph(graph);
    }
    TBMIDIReset();
    tb::backends::ProcessJack()->Shutdown();
    server.reset();
    TBResetAudioHardware();  // the device list without the server, for the tests after this one
  }

  // The instrument in a graph on the JACK device, fed by the toolbox's JACK MIDI port from the
  // sender, its left output recorded.
  void Play(const ComponentDescription& instrument) {
    AUNode outputNode = 0, instrumentNode = 0;
    ASSERT_EQ(NewAUGraph(&graph), noErr);
    ASSERT_EQ(AUGraphNewNode(graph, &testsupport::kOutputUnit, 0, nullptr, &outputNode), noErr);
    ASSERT_EQ(AUGraphNewNode(graph, &instrument, 0, nullptr, &instrumentNode), noErr);
    ASSERT_EQ(AUGraphOpen(graph), noErr);
    ASSERT_EQ(AUGraphGetNodeInfo(graph, instrumentNode, nullptr, nullptr, nullptr, &unit), noErr);
    ASSERT_EQ(AUGraphConnectNodeInput(graph, instrumentNode, 0, outputNode, 0), noErr);
    ASSERT_EQ(AUGraphInitialize(graph), noErr);
    ASSERT_EQ(AUGraphStart(graph), noErr);

    sender.client = jack_client_open("sender", JackNoStartServer, nullptr);
    recorder.client = jack_client_open("recorder", JackNoStartServer, nullptr);
    ASSERT_TRUE(sender.client && recorder.client);
    sender.port = jack_port_register(sender.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    recorder.port = jack_port_register(recorder.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(sender.client, &Sender::Process, &sender);
    jack_set_process_callback(recorder.client, &Recorder::Process, &recorder);
    jack_set_xrun_callback(recorder.client, &LiveTimingTest::CountXrun, &xruns);
    ASSERT_EQ(jack_activate(sender.client), 0);
    ASSERT_EQ(jack_activate(recorder.client), 0);
    ASSERT_TRUE(WaitFor([&] { return jack_connect(recorder.client, "korvani:out_1", "recorder:in") == 0; }));

    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    ASSERT_EQ(MIDIClientCreate(CFSTR("Korvani"), nullptr, nullptr, &client), noErr);
    ASSERT_EQ(MIDIInputPortCreate(client, CFSTR("Input Port"), &SendToUnit, unit, &port), noErr);
    MIDIEndpointRef source = 0;
    ASSERT_TRUE(WaitFor([&] {
      for (ItemCount i = 0; i < MIDIGetNumberOfSources(); ++i) {
        CFStringRef name = nullptr;
        MIDIObjectGetStringProperty(MIDIGetSource(i), kMIDIPropertyName, &name);
        const bool found = name && CFStringCompare(name, CFSTR("sender:out"), 0) == kCFCompareEqualTo;
        if (name) CFRelease(name);
        if (found) return (source = MIDIGetSource(i)) != 0;
      }
      return false;
    }));
    ASSERT_EQ(MIDIPortConnectSource(port, source, nullptr), noErr);
    // JACK makes new connections live a cycle or more later: notes are sent until one is heard.
    bool heard = false;
    for (int tries = 0; tries < 20 && !heard; ++tries) heard = Heard(0, 1.0);
    ASSERT_TRUE(heard) << "no note reached the recorder";
  }

  // Plays the notes and waits (up to seconds) until the recorder has their sound, then for the
  // notes to end and the output to fall silent.
  bool Heard(int first, double seconds, int second = -1) {
    recorder.kept.store(0);
    recorder.onset.store(-1);
    sender.writtenAt.store(-1);
    recorder.armed.store(true);
    sender.second.store(second);
    sender.first.store(first);
    const bool heard = WaitFor([&] { return recorder.kept.load() >= recorder.samples.size(); }, seconds);
    recorder.armed.store(false);
    WaitFor([&] { return sender.offIn.load() == 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return heard;
  }

  // The frames, relative to the first note's own, of the output's first sound. A late cycle of
  // the server (an xrun) meanwhile puts the clients' frame times out of step and says nothing of
  // the timing: the note is played again, up to five times.
  int64_t Onset(int first, int second = -1) {
    int64_t onset = 0;
    for (int tries = 0; tries < 5; ++tries) {
      const int xrunsBefore = xruns.load();
      EXPECT_TRUE(Heard(first, 10, second)) << "no sound";
      onset = recorder.onset.load() - sender.writtenAt.load();
      if (xruns.load() == xrunsBefore) break;
    }
    return onset;
  }

  static int CountXrun(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return 0;
  }

  std::unique_ptr<JackServer> server;
  testsupport::ScopedEnv backends{"KORVANI_AUDIO_BACKENDS", "jack"};
  testsupport::ScopedEnv midi{"KORVANI_MIDI_BACKENDS", "jack"};
  AUGraph graph = nullptr;
  AudioUnit unit = nullptr;
  Sender sender;
  Recorder recorder;
  std::atomic<int> xruns{0};
};

TEST_F(LiveTimingTest, NotesSoundFromTheFramesOfTheirCyclesAtWhichTheyWereWritten) {
  ASSERT_NO_FATAL_FAILURE(Play(kPolysynth));
  // The shortest attack (the note sounds from its first sample) and release (silence before the next).
  AudioUnitParameterInfo info{};
  UInt32 size = sizeof info;
  for (AudioUnitParameterID id : {polysynth::kAmpAttack, polysynth::kAmpRelease}) {
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &size),
              noErr);
    ASSERT_EQ(AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, info.minValue, 0), noErr);
  }
  for (int frame : {0, 1, 100, int(kPeriod) - 1}) EXPECT_EQ(Onset(frame), 0) << "a note written at frame " << frame;
}

TEST_F(LiveTimingTest, TwoNotesOfOneCycleStartAtTheirOwnFrames) {
  testsupport::RegisterTestInstrument();
  ASSERT_NO_FATAL_FAILURE(Play(testsupport::kTestInstrument));
  ASSERT_EQ(Onset(10, 200), 0);
  // The test instrument's level follows the last note-on's velocity: 100 from frame 10 on, 50
  // from frame 200 on; the step shows where the second note began.
  const std::vector<float>& s = recorder.samples;
  EXPECT_NE(s[0], 0.0f);
  EXPECT_EQ(s[0], s[189]);
  EXPECT_NE(s[189], s[190]);
  EXPECT_EQ(s[190], s[191]);
}

}  // namespace
