// The JACK MIDI backend against a private JACK server on the dummy driver, with sources that
// other programs (jack_midiseq) and other clients own.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/metadata.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "backends/Backends.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "support/Utf8.h"
#include "support/WaitFor.h"
#include "toolbox/MIDIServices.h"
#include "toolbox/testing/TestingMIDI.h"

namespace {

std::string Property(MIDIObjectRef object, CFStringRef property) {
  CFStringRef name = nullptr;
  if (MIDIObjectGetStringProperty(object, property, &name) != noErr) return "<none>";
  return testsupport::TakeUtf8(name);
}

// Counts notes on without locking: the read proc runs on the JACK process thread.
struct NoteCounter {
  std::atomic<int> notesOn{0};
  std::atomic<int> lastNote{-1};
  std::atomic<MIDITimeStamp> lastTime{0};
  static void ReadProc(const MIDIPacketList* list, void* refCon, void*) {
    auto* self = static_cast<NoteCounter*>(refCon);
    const MIDIPacket* packet = &list->packet[0];
    for (UInt32 i = 0; i < list->numPackets; ++i) {
      if (packet->length >= 3 && (packet->data[0] & 0xF0) == 0x90 && packet->data[2] > 0) {
        self->lastNote.store(packet->data[1]);
        self->lastTime.store(packet->timeStamp);
        self->notesOn.fetch_add(1);
      }
      packet = MIDIPacketNext(packet);
    }
  }
};

// JACK applies a graph change at the next cycle: other clients see it a little later.
using testsupport::WaitFor;

class JackMIDITest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    StartServer();
    ASSERT_TRUE(server && server->running());
    TBMIDIReset();
  }
  void TearDown() override {
    TBMIDIReset();
    tb::backends::ProcessJack()->Shutdown();
    server.reset();
  }

  // An input port of a client named as the program's, reading with proc and connected to
  // source; 0 when one of the calls failed.
  static MIDIPortRef Listen(MIDIReadProc proc, void* refCon, MIDIEndpointRef source) {
    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    if (MIDIClientCreate(CFSTR("Korvani"), nullptr, nullptr, &client) != noErr) return 0;
    if (MIDIInputPortCreate(client, CFSTR("Input Port"), proc, refCon, &port) != noErr) return 0;
    if (MIDIPortConnectSource(port, source, nullptr) != noErr) return 0;
    return port;
  }

  // jackd refuses to start while too many servers run (other suites' tests in parallel): a
  // server is waited for, not taken as a failure of what this suite tests.
  void StartServer() { server = testsupport::JackServer::Start(48000, 128); }

  // Sources whose name matches, waiting until the helper programs have registered them.
  std::vector<MIDIEndpointRef> WaitForSources(size_t count) {
    std::vector<MIDIEndpointRef> sources;
    WaitFor([&] {
      sources.clear();
      const ItemCount n = MIDIGetNumberOfSources();
      for (ItemCount i = 0; i < n; ++i) sources.push_back(MIDIGetSource(i));
      return sources.size() >= count;
    });
    return sources;
  }

  testsupport::ScopedEnv jackOnly{"KORVANI_MIDI_BACKENDS", "jack"};
  std::unique_ptr<testsupport::JackServer> server;
  // What the read procs write to outlives the ports, which TearDown disposes.
  NoteCounter counter;
};

TEST_F(JackMIDITest, OtherClientsMIDIOutputsAreSourcesOursNever) {
  // A loaded machine may refuse the first connection to a server that has just started.
  std::shared_ptr<tb::jack::JackSession> session = nullptr;
  WaitFor([&] { return (session = tb::backends::ProcessJack()->Get()) != nullptr; });
  ASSERT_NE(session, nullptr);
  ASSERT_NE(session->RegisterPort("midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput), nullptr);
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "seq1", "24000", "0", "60", "4000"}, "seq1:out"), 0);
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "seq2", "24000", "0", "64", "4000"}, "seq2:out"), 0);
  std::vector<MIDIEndpointRef> sources = WaitForSources(2);
  ASSERT_EQ(sources.size(), 2u);
  std::vector<std::string> names;
  for (MIDIEndpointRef source : sources) {
    names.push_back(Property(source, kMIDIPropertyDisplayName));
    EXPECT_EQ(Property(source, kMIDIPropertyName), names.back());
    CFDataRef data = nullptr;
    EXPECT_NE(MIDIObjectGetDataProperty(source, kMIDIPropertyConnectionUniqueID, &data), noErr);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"seq1:out", "seq2:out"}));
  // The same port keeps its ref and ID from one listing to the next.
  EXPECT_EQ(MIDIGetSource(0), sources[0]);
}

TEST_F(JackMIDITest, NoteFromJackMidiseqReachesTheReadProc) {
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "seq1", "12000", "0", "60", "2000"}, "seq1:out"), 0);
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "seq2", "12000", "0", "72", "2000"}, "seq2:out"), 0);
  std::vector<MIDIEndpointRef> sources = WaitForSources(2);
  ASSERT_EQ(sources.size(), 2u);
  MIDIEndpointRef seq1 = 0;
  for (MIDIEndpointRef source : sources)
    if (Property(source, kMIDIPropertyDisplayName) == "seq1:out") seq1 = source;
  ASSERT_NE(seq1, 0u);

  const MIDIPortRef port = Listen(&NoteCounter::ReadProc, &counter, seq1);
  ASSERT_NE(port, 0u);
  EXPECT_TRUE(WaitFor([&] { return server->Connected("seq1:out", "korvani:Input Port"); }));
  EXPECT_TRUE(WaitFor([&] { return !server->Connected("seq2:out", "korvani:Input Port"); }));

  ASSERT_TRUE(WaitFor([&] { return counter.notesOn.load() >= 2; }));
  EXPECT_EQ(counter.lastNote.load(), 60);  // only seq1 is connected
  EXPECT_GT(counter.lastTime.load(), 0u);

  ASSERT_EQ(MIDIPortDisconnectSource(port, seq1), noErr);
  EXPECT_TRUE(WaitFor([&] { return !server->Connected("seq1:out", "korvani:Input Port"); }));
  ASSERT_EQ(MIDIPortDispose(port), noErr);
  EXPECT_TRUE(WaitFor([&] { return server->Ports("korvani:Input Port").empty(); }));
}

TEST_F(JackMIDITest, AliasNamesTheHardwareAndPrettyNameWins) {
  jack_status_t status;
  jack_client_t* other = jack_client_open("bridge", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                          &status, server->name().c_str());
  ASSERT_NE(other, nullptr);
  jack_port_t* keys = jack_port_register(other, "capture_1", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  // JACK keeps metadata in one store for every server of the user, by port UUID, and a port's
  // UUID follows its slot in the server, so parallel tests' servers share low UUIDs. Spare
  // ports first put the named one in a slot no other test's ports reach.
  for (int i = 0; i < 96; ++i)
    jack_port_register(other, ("spare_" + std::to_string(i)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_port_t* pads = jack_port_register(other, "capture_2", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  ASSERT_NE(keys, nullptr);
  ASSERT_NE(pads, nullptr);
  jack_port_set_alias(keys, "alsa_pcm:Studio Keys/midi_capture_1");
  jack_set_property(other, jack_port_uuid(pads), JACK_METADATA_PRETTY_NAME, "Drum Pads", "text/plain");
  ASSERT_EQ(jack_activate(other), 0);

  std::vector<MIDIEndpointRef> sources = WaitForSources(2);
  // Left in the store, the name would outlive this server.
  const std::string padsName = sources.size() == 2 ? Property(sources[1], kMIDIPropertyDisplayName) : "";
  jack_remove_properties(other, jack_port_uuid(pads));
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(Property(sources[0], kMIDIPropertyDisplayName), "Studio Keys");
  EXPECT_EQ(Property(sources[0], kMIDIPropertyName), "bridge:capture_1");
  EXPECT_EQ(padsName, "Drum Pads");

  // The alias's hardware is a device object named by the connection data.
  CFDataRef data = nullptr;
  ASSERT_EQ(MIDIObjectGetDataProperty(sources[0], kMIDIPropertyConnectionUniqueID, &data), noErr);
  ASSERT_EQ(CFDataGetLength(data), 4);
  const Byte* b = CFDataGetBytePtr(data);
  const auto id = static_cast<MIDIUniqueID>(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
  CFRelease(data);
  MIDIObjectRef device = 0;
  MIDIObjectType type;
  ASSERT_EQ(MIDIObjectFindByUniqueID(id, &device, &type), noErr);
  EXPECT_EQ(type, kMIDIObjectType_Device);
  EXPECT_EQ(Property(device, kMIDIPropertyDisplayName), "Studio Keys");
  jack_client_close(other);
}

TEST_F(JackMIDITest, ReplugKeepsRefAndIDAndReconnects) {
  const pid_t seq = server->SpawnClient({"jack_midiseq", "keys", "12000", "0", "60", "2000"}, "keys:out");
  ASSERT_GT(seq, 0);
  std::vector<MIDIEndpointRef> sources = WaitForSources(1);
  ASSERT_EQ(sources.size(), 1u);
  SInt32 id = 0;
  ASSERT_EQ(MIDIObjectGetIntegerProperty(sources[0], kMIDIPropertyUniqueID, &id), noErr);
  const MIDIPortRef port = Listen(&NoteCounter::ReadProc, &counter, sources[0]);
  ASSERT_NE(port, 0u);

  kill(seq, SIGTERM);
  ASSERT_TRUE(WaitFor([] { return MIDIGetNumberOfSources() == 0; }));
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "keys", "12000", "0", "62", "2000"}, "keys:out"), 0);
  ASSERT_TRUE(WaitFor([] { return MIDIGetNumberOfSources() == 1; }));
  EXPECT_EQ(MIDIGetSource(0), sources[0]);
  SInt32 again = 0;
  MIDIObjectGetIntegerProperty(sources[0], kMIDIPropertyUniqueID, &again);
  EXPECT_EQ(again, id);
  EXPECT_TRUE(WaitFor([&] { return server->Connected("keys:out", "korvani:Input Port"); }));
  EXPECT_TRUE(WaitFor([&] { return counter.lastNote.load() == 62; }));
  MIDIPortDispose(port);  // before the counter goes
}

// The read proc runs in the MIDI input stage of the process thread, before the audio stage of
// the same cycle: what it hands on is there for that cycle's render.
struct CycleOrder {
  jack_client_t* client = nullptr;
  std::atomic<int64_t> midiCycle{-1};  // frame time of the cycle the last note arrived in
  std::atomic<int> sameCycle{0};       // audio stages that saw a note of their own cycle
  std::atomic<int> notes{0};
  static void ReadProc(const MIDIPacketList* list, void* refCon, void*) {
    auto* self = static_cast<CycleOrder*>(refCon);
    if (list->numPackets == 0) return;
    self->midiCycle.store(jack_last_frame_time(self->client));
    self->notes.fetch_add(1);
  }
  static void Audio(jack_nframes_t, void* context) {
    auto* self = static_cast<CycleOrder*>(context);
    if (self->midiCycle.load() == int64_t(jack_last_frame_time(self->client))) self->sameCycle.fetch_add(1);
  }
};

TEST_F(JackMIDITest, PacketsArriveBeforeTheAudioOfTheirCycle) {
  // A loaded machine may refuse the first connection to a server that has just started.
  std::shared_ptr<tb::jack::JackSession> session = nullptr;
  WaitFor([&] { return (session = tb::backends::ProcessJack()->Get()) != nullptr; });
  ASSERT_NE(session, nullptr);
  static CycleOrder order;  // outlives the port and the stage function
  order.client = session->client();
  const int audio = session->Add(tb::jack::Stage::kAudioOutput, &CycleOrder::Audio, &order);
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "seq1", "4800", "0", "60", "1000"}, "seq1:out"), 0);
  std::vector<MIDIEndpointRef> sources = WaitForSources(1);
  ASSERT_EQ(sources.size(), 1u);
  const MIDIPortRef port = Listen(&CycleOrder::ReadProc, &order, sources[0]);
  ASSERT_NE(port, 0u);
  ASSERT_TRUE(WaitFor([&] { return order.notes.load() >= 6; }));
  MIDIPortDispose(port);
  session->Remove(audio);
  // Every cycle with MIDI had its audio stage after the delivery (allow the cycle in flight).
  EXPECT_GE(order.sameCycle.load(), order.notes.load() - 1);
}

TEST_F(JackMIDITest, ConnectionsFollowToANewServer) {
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "keys", "12000", "0", "60", "2000"}, "keys:out"), 0);
  std::vector<MIDIEndpointRef> sources = WaitForSources(1);
  ASSERT_EQ(sources.size(), 1u);
  const MIDIPortRef port = Listen(&NoteCounter::ReadProc, &counter, sources[0]);
  ASSERT_NE(port, 0u);
  ASSERT_TRUE(WaitFor([&] { return counter.lastNote.load() == 60; }));

  // The server goes away; the audio side lets go of the session and a new server comes up.
  server.reset();
  EXPECT_TRUE(WaitFor([] { return MIDIGetNumberOfSources() == 0; }));
  tb::backends::ProcessJack()->Shutdown();
  StartServer();
  ASSERT_TRUE(server && server->running());
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "keys", "12000", "0", "62", "2000"}, "keys:out"), 0);
  ASSERT_TRUE(WaitFor([] { return MIDIGetNumberOfSources() == 1; }));
  EXPECT_EQ(MIDIGetSource(0), sources[0]);
  EXPECT_TRUE(WaitFor([&] {
    MIDIGetNumberOfSources();  // each listing retries a connection that is not back yet
    return counter.lastNote.load() == 62;
  }));
  EXPECT_TRUE(WaitFor([&] { return server->Connected("keys:out", "korvani:Input Port"); }));
}

}  // namespace
