// A bridged plug-in played live: notes from another JACK client (jack_midiseq) reach the
// toolbox's JACK MIDI port, the plug-in renders into a graph on the JACK device of a dummy
// server, and a recording client hears the note at its pitch.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <memory>
#include <vector>

#include "Lv2Fixture.h"
#include "backends/Backends.h"
#include "support/AudioAnalysis.h"
#include "support/InstrumentGraph.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "toolbox/AUGraph.h"
#include "toolbox/MIDIServices.h"
#include "toolbox/testing/TestingMIDI.h"

namespace {

using testsupport::JackServer;
using testsupport::WaitFor;

// Keeps the samples of its input from the first sound on.
struct Recorder {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  // Sized up front so that Process never allocates on JACK's thread. At the server's 48000 frames
  // a second, 32768 samples hold about 0.68 s.
  std::vector<float> samples = std::vector<float>(32768);
  // Written by JACK's thread and read by the test's. The test reads samples only once this has
  // reached samples.size(), and from then on Process writes nothing more, so the vector needs no
  // lock.
  std::atomic<size_t> kept{0};

  static int Process(jack_nframes_t frames, void* arg) {
    auto* r = static_cast<Recorder*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(r->port, frames));
    // Relaxed is enough here, as Process is the only writer of the count. The release store below
    // makes the samples visible to a thread that reads the new count.
    size_t kept = r->kept.load(std::memory_order_relaxed);
    // Leading zeros are dropped only while nothing is kept. After the first non-zero sample, zeros
    // are kept too, so the recording has no gaps that would shift its pitch.
    for (jack_nframes_t f = 0; f < frames && kept < r->samples.size(); ++f)
      if (kept > 0 || in[f] != 0.0f) r->samples[kept++] = in[f];
    r->kept.store(kept, std::memory_order_release);
    return 0;
  }
};

// The refCon is the unit given to MIDIInputPortCreate. Each packet is cut into three-byte
// messages, which suits the note-ons and note-offs sent here; a remainder of one or two bytes is
// left out.
void SendToUnit(const MIDIPacketList* list, void* refCon, void*) {
  const MIDIPacket* packet = &list->packet[0];
  for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
    for (UInt16 b = 0; b + 3 <= packet->length; b += 3)
      MusicDeviceMIDIEvent(static_cast<AudioUnit>(refCon), packet->data[b], packet->data[b + 1], packet->data[b + 2],
                           0);
}

class JackPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once and the test body does not run, but TearDown still does, so it
    // must cope with a null server, graph and client.
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    server = JackServer::Start(48000, 128);
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->ResetAudioHardwareWithServer()) << "no connection to the test server";
    TBMIDIReset();
  }
  void TearDown() override {
    // Closed first: until then JACK may call Process, which uses the recorder's port and buffer.
    if (recorder.client) jack_client_close(recorder.client);
    if (graph) {
      AUGraphStop(graph);
      DisposeAUGraph(graph);
    }
    TBMIDIReset();
    // Shut down while the server still exists; the audio hardware is reset only after the server
    // is gone.
    tb::backends::ProcessJack()->Shutdown();
    server.reset();
    TBResetAudioHardware();
  }

  std::unique_ptr<JackServer> server;
  testsupport::ScopedEnv backends{"KORVANI_AUDIO_BACKENDS", "jack"};
  testsupport::ScopedEnv midi{"KORVANI_MIDI_BACKENDS", "jack"};
  testsupport::TempDir data;
  testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().c_str()};
  // A member, not a local, so that TearDown still stops and disposes of it when a failed ASSERT
  // leaves the test early.
  AUGraph graph = nullptr;
  Recorder recorder;
};

TEST_F(JackPlayTest, Note69OnThePianoIsRecordedAt440Hz) {
  const ComponentDescription piano = lv2test::FindInstrument("MDA Piano");
  ASSERT_EQ(piano.componentType, kAudioUnitType_MusicDevice);
  AUNode outputNode = 0, pianoNode = 0;
  AudioUnit unit = nullptr;
  ASSERT_EQ(NewAUGraph(&graph), noErr);
  ASSERT_EQ(AUGraphNewNode(graph, &testsupport::kOutputUnit, 0, nullptr, &outputNode), noErr);
  ASSERT_EQ(AUGraphNewNode(graph, &piano, 0, nullptr, &pianoNode), noErr);
  ASSERT_EQ(AUGraphOpen(graph), noErr);
  // The unit exists only once the graph is open, so it is fetched after AUGraphOpen.
  ASSERT_EQ(AUGraphGetNodeInfo(graph, pianoNode, nullptr, nullptr, nullptr, &unit), noErr);
  ASSERT_EQ(AUGraphConnectNodeInput(graph, pianoNode, 0, outputNode, 0), noErr);
  ASSERT_EQ(AUGraphInitialize(graph), noErr);
  ASSERT_EQ(AUGraphStart(graph), noErr);

  // With JackNoStartServer the open fails when no server is running, instead of launching another
  // one.
  recorder.client = jack_client_open("recorder", JackNoStartServer, nullptr);
  ASSERT_NE(recorder.client, nullptr);
  recorder.port = jack_port_register(recorder.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  // Set before jack_activate, since JACK takes no new process callback on an active client.
  jack_set_process_callback(recorder.client, &Recorder::Process, &recorder);
  ASSERT_EQ(jack_activate(recorder.client), 0);
  // Tried again until the graph's output port is there to connect; the recorder's own port can be
  // connected only after activation.
  ASSERT_TRUE(WaitFor([&] { return jack_connect(recorder.client, "korvani:out_1", "recorder:in") == 0; }));

  MIDIClientRef client = 0;
  MIDIPortRef port = 0;
  ASSERT_EQ(MIDIClientCreate(CFSTR("Korvani"), nullptr, nullptr, &client), noErr);
  ASSERT_EQ(MIDIInputPortCreate(client, CFSTR("Input Port"), &SendToUnit, unit, &port), noErr);
  // Note 69 for half a second, every two seconds.
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "keys", "96000", "0", "69", "24000"}, "keys:out"), 0);
  // The sources are listed afresh at each try, because the port of the client just spawned may
  // take a while to appear. The wait ends only when the connection succeeds too.
  ASSERT_TRUE(WaitFor([&] {
    for (ItemCount i = 0; i < MIDIGetNumberOfSources(); ++i) {
      CFStringRef name = nullptr;
      MIDIObjectGetStringProperty(MIDIGetSource(i), kMIDIPropertyName, &name);
      const bool found = name && CFStringCompare(name, CFSTR("keys:out"), 0) == kCFCompareEqualTo;
      if (name) CFRelease(name);
      if (found) return MIDIPortConnectSource(port, MIDIGetSource(i), nullptr) == noErr;
    }
    return false;
  }));
  // The count starts at the first sound, so the buffer takes in the half-second note (24000
  // samples) and about 0.18 s after it.
  ASSERT_TRUE(WaitFor([&] { return recorder.kept.load() >= recorder.samples.size(); }, 20)) << "no sound recorded";
  const std::vector<float>& s = recorder.samples;
  // The level is checked as well, since near silence would also have a strongest frequency.
  EXPECT_GT(testsupport::RmsDb(s.data(), s.size()), -40.0);
  // 32768 samples at 48000 Hz resolve about 1.46 Hz (48000 / 32768), so a tolerance of 2 Hz is
  // little more than one step.
  EXPECT_NEAR(testsupport::PeakFrequency(s.data(), s.size(), 48000, 100, 2000), 440.0, 2.0);
}

// An instrument with more outputs than two: a port for each, named after them, the first two on
// the playback ports; the crash cymbal of AVLDrums Multi (note 49, channel 10) is heard on its own.
TEST_F(JackPlayTest, EveryOutputOfAMultiOutputDrumKitHasItsOwnPortAndTheCrashIsHeardOnTheCymbals) {
  const ComponentDescription drums = lv2test::FindInstrument("Black Pearl Drumkit Multi");
  if (drums.componentType == 0) GTEST_SKIP() << "avldrums.lv2 is not installed (scripts/install-deps.sh)";
  AUNode outputNode = 0, drumsNode = 0;
  AudioUnit unit = nullptr;
  ASSERT_EQ(NewAUGraph(&graph), noErr);
  ASSERT_EQ(AUGraphNewNode(graph, &testsupport::kOutputUnit, 0, nullptr, &outputNode), noErr);
  ASSERT_EQ(AUGraphNewNode(graph, &drums, 0, nullptr, &drumsNode), noErr);
  ASSERT_EQ(AUGraphOpen(graph), noErr);
  ASSERT_EQ(AUGraphGetNodeInfo(graph, drumsNode, nullptr, nullptr, nullptr, &unit), noErr);
  ASSERT_EQ(AUGraphConnectNodeInput(graph, drumsNode, 0, outputNode, 0), noErr);
  ASSERT_EQ(AUGraphInitialize(graph), noErr);
  ASSERT_EQ(AUGraphStart(graph), noErr);

  recorder.client = jack_client_open("recorder", JackNoStartServer, nullptr);
  ASSERT_NE(recorder.client, nullptr);
  const std::vector<std::string> expected{"1 Kick",      "2 Snare",         "3 HiHat",
                                          "4 Tom",       "5 Floor Tom",     "6 Cymbals L",
                                          "7 Cymbals R", "8 Percussions L", "9 Percussions R"};
  // The ports are looked up by full name, client and port, which needs no activated client.
  for (const std::string& name : expected)
    ASSERT_TRUE(WaitFor([&] { return jack_port_by_name(recorder.client, ("korvani:" + name).c_str()) != nullptr; }))
        << name;
  for (const char* first : {"korvani:1 Kick", "korvani:2 Snare"}) {
    jack_port_t* port = jack_port_by_name(recorder.client, first);
    EXPECT_GT(jack_port_connected(port), 0) << first << " is on the playback ports";
  }
  recorder.port = jack_port_register(recorder.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(recorder.client, &Recorder::Process, &recorder);
  ASSERT_EQ(jack_activate(recorder.client), 0);
  // Connected without a wait, as the loop above has already seen this port.
  ASSERT_EQ(jack_connect(recorder.client, "korvani:6 Cymbals L", "recorder:in"), 0);
  // The kit loads its samples on its worker: struck until it sounds.
  ASSERT_TRUE(WaitFor(
      [&] {
        // 0x99 is a note-on on channel 10, here at velocity 110. It is sent again at every poll,
        // so strikes made before the samples are loaded do no harm.
        MusicDeviceMIDIEvent(unit, 0x99, 49, 110, 0);
        return recorder.kept.load() >= recorder.samples.size();
      },
      20))
      << "the crash is not heard on its output";
  const std::vector<float>& s = recorder.samples;
  EXPECT_GT(testsupport::RmsDb(s.data(), s.size()), -45.0);
  std::fprintf(stderr, "the crash on its own output: %.1f dB RMS\n", testsupport::RmsDb(s.data(), s.size()));
}

}  // namespace
