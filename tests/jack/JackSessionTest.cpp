// A JACK connection of the test's own against a private dummy server: work runs in stage
// order, Remove waits out a running cycle, a server that goes away leaves the session
// harmless, the early start registers its ports before anyone asks and hands them over when
// asked, and a client the connection closed is freed once its last holder lets go.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jack/JackServers.h"
#include "jack/JackConnection.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "toolbox/testing/TestingUI.h"

using tb::jack::JackConnection;
using tb::jack::JackSession;
using tb::jack::RunningServers;
using tb::jack::Stage;
using testsupport::WaitFor;

namespace {

struct Recorder {
  std::atomic<int> calls{0};
  std::atomic<int> order{0};
  std::atomic<int>* sequence = nullptr;
  std::atomic<bool> slow{false};
  static void Run(jack_nframes_t, void* context) {
    auto* self = static_cast<Recorder*>(context);
    if (self->sequence) self->order.store(self->sequence->fetch_add(1));
    if (self->slow.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    self->calls.fetch_add(1);
  }
};

class JackSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    server = testsupport::JackServer::Start(48000, 128);
    ASSERT_TRUE(server && server->running());
  }
  void TearDown() override {
    jack.reset();  // the client leaves before its server goes
    another.reset();
    server.reset();
  }
  // A second server, under another name, for the tests that move the client.
  testsupport::JackServer& Another() {
    if (!another) another = testsupport::JackServer::Start(48000, 128, testsupport::JackServer::Kind::kAnother);
    EXPECT_TRUE(another && another->running());
    return *another;
  }
  // A loaded machine may refuse the first connection to a server that has just started.
  std::shared_ptr<JackSession> Connect() {
    std::shared_ptr<JackSession> session;
    WaitFor([&] { return (session = jack->Get()) != nullptr; });
    return session;
  }
  std::shared_ptr<JackConnection> jack = JackConnection::Create();
  std::unique_ptr<testsupport::JackServer> server;
  std::unique_ptr<testsupport::JackServer> another;
};

TEST_F(JackSessionTest, ConnectsAsKorvaniAndRunsStagesInOrder) {
  std::shared_ptr<JackSession> session = Connect();
  ASSERT_NE(session, nullptr);
  EXPECT_STREQ(jack_get_client_name(session->client()), "korvani");
  EXPECT_EQ(session->SampleRate(), 48000u);
  EXPECT_EQ(session->BufferSize(), 128u);

  // In every cycle the MIDI stage must have run before the audio stage of that cycle.
  struct Order {
    std::atomic<bool> midiThisCycle{false}, midiSeen{false};
    std::atomic<int> inOrder{0}, outOfOrder{0};
    static void Midi(jack_nframes_t, void* c) {
      auto* o = static_cast<Order*>(c);
      o->midiThisCycle = true;
      o->midiSeen = true;
    }
    static void Audio(jack_nframes_t, void* c) {
      auto* o = static_cast<Order*>(c);
      if (o->midiThisCycle)
        o->inOrder++;
      else if (o->midiSeen)
        o->outOfOrder++;
      o->midiThisCycle = false;
    }
  } order;
  // Registered audio first: the MIDI stage still runs first.
  const int audioId = session->Add(Stage::kAudioOutput, &Order::Audio, &order);
  const int midiId = session->Add(Stage::kMIDIInput, &Order::Midi, &order);
  ASSERT_TRUE(WaitFor([&] { return order.inOrder > 20; }));
  session->Remove(audioId);
  session->Remove(midiId);
  EXPECT_EQ(order.outOfOrder.load(), 0);
}

TEST_F(JackSessionTest, RemoveWaitsUntilTheFunctionIsNotRunning) {
  std::shared_ptr<JackSession> session = Connect();
  ASSERT_NE(session, nullptr);
  for (int round = 0; round < 20; ++round) {
    Recorder slow;
    slow.slow = true;
    const int id = session->Add(Stage::kAudioOutput, &Recorder::Run, &slow);
    ASSERT_TRUE(WaitFor([&] { return slow.calls > 0; }));
    session->Remove(id);
    const int after = slow.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(slow.calls.load(), after) << "called after Remove returned";
  }
}

// A 128-frame cycle lasts 2.7 ms at 48 kHz: work of 20 ms makes each of its cycles late, and
// the cycles the server ran meanwhile without us are counted as skipped.
TEST_F(JackSessionTest, CyclesWhoseWorkOutlastsThemAreCountedLate) {
  std::shared_ptr<JackSession> session = Connect();
  ASSERT_NE(session, nullptr);
  Recorder quick;
  const int quickId = session->Add(Stage::kAudioOutput, &Recorder::Run, &quick);
  ASSERT_TRUE(WaitFor([&] { return quick.calls > 50; }));
  session->Remove(quickId);
  const JackSession::Statistics before = session->CycleStatistics();
  EXPECT_GT(before.cycles, 50u);

  Recorder slow;
  slow.slow = true;
  const int slowId = session->Add(Stage::kAudioOutput, &Recorder::Run, &slow);
  ASSERT_TRUE(WaitFor([&] { return slow.calls >= 5; }));
  session->Remove(slowId);
  const JackSession::Statistics after = session->CycleStatistics();
  EXPECT_GE(after.late - before.late, 5u);
  EXPECT_GT(after.skipped, before.skipped);
  EXPECT_GE(after.longestMicroseconds, 20000.0);
}

TEST_F(JackSessionTest, ServerGoneLeavesTheSessionHarmless) {
  std::shared_ptr<JackSession> session = Connect();
  ASSERT_NE(session, nullptr);
  Recorder work;
  const int id = session->Add(Stage::kAudioOutput, &Recorder::Run, &work);
  ASSERT_TRUE(WaitFor([&] { return work.calls > 0; }));
  server.reset();  // stops jackd
  ASSERT_TRUE(WaitFor([&] { return !session->ServerAlive(); }));
  EXPECT_EQ(jack->Get(), nullptr);
  session->Remove(id);  // returns although no cycle will ever run again
  EXPECT_EQ(session->RegisterPort("late", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput), nullptr);
  jack->Shutdown();
  EXPECT_EQ(jack->Get(), nullptr);
}

TEST_F(JackSessionTest, NotUsedWhenJackIsNotAnEnabledBackend) {
  testsupport::ScopedEnv backends("KORVANI_AUDIO_BACKENDS", "alsa,null");
  EXPECT_EQ(jack->Get(), nullptr);
}

constexpr unsigned long kOutputFlags = JackPortIsOutput | JackPortIsTerminal;

std::vector<std::string> SortedPorts(const testsupport::JackServer& server, const std::string& pattern) {
  std::vector<std::string> names = server.Ports(pattern);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(JackSessionTest, EarlyStartRegistersItsPortsAndRegisterPortHandsThemOver) {
  jack->StartEarly(
      "", {{"out_1", JACK_DEFAULT_AUDIO_TYPE, kOutputFlags}, {"Input Port", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput}});
  // There without a call of Get: another program can see them while this one starts.
  const std::vector<std::string> reserved = {"korvani:Input Port", "korvani:out_1"};
  ASSERT_TRUE(WaitFor([&] { return SortedPorts(*server, "^korvani:") == reserved; }));
  std::shared_ptr<JackSession> session = jack->Get();
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->ServerAlive());

  // A reserved port's name is free for the one who asks for it; a name in use is not.
  EXPECT_TRUE(session->PortNameFree("Input Port"));
  jack_port_t* midi = session->RegisterPort("Input Port", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
  ASSERT_NE(midi, nullptr);
  EXPECT_STREQ(jack_port_short_name(midi), "Input Port");
  EXPECT_FALSE(session->PortNameFree("Input Port"));
  // Asked under another name, the reserved port of that kind is renamed; once every one is
  // handed over, a new port is registered.
  jack_port_t* left = session->RegisterPort("left", JACK_DEFAULT_AUDIO_TYPE, kOutputFlags);
  ASSERT_NE(left, nullptr);
  jack_port_t* right = session->RegisterPort("right", JACK_DEFAULT_AUDIO_TYPE, kOutputFlags);
  ASSERT_NE(right, nullptr);
  EXPECT_NE(left, right);
  const std::vector<std::string> after = {"korvani:Input Port", "korvani:left", "korvani:right"};
  EXPECT_TRUE(WaitFor([&] { return SortedPorts(*server, "^korvani:") == after; }))
      << testing::PrintToString(SortedPorts(*server, "^korvani:"));
}

TEST_F(JackSessionTest, EarlyStartUnderATakenNameGetsAUniqueOne) {
  // The other "korvani" is another process: closing a second client of this process after the
  // session's can hang inside libjack.
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "korvani", "24000", "0", "60", "4000"}, "korvani:out"), 0);
  jack->StartEarly("", {});
  std::shared_ptr<JackSession> session = jack->Get();
  ASSERT_NE(session, nullptr);
  EXPECT_STREQ(jack_get_client_name(session->client()), "korvani-01");
  jack->Shutdown();
}

// What a followed session tells, in order, as the main thread's event loop delivers it.
// Hears the session's news while it lives (also when an assertion ends a test early).
struct Heard {
  explicit Heard(JackConnection& jack) : jack(jack) { jack.AddListener(&Listen, this); }
  ~Heard() { jack.RemoveListener(&Listen, this); }
  JackConnection& jack;
  Heard(const Heard&) = delete;
  Heard& operator=(const Heard&) = delete;
  std::vector<tb::jack::SessionEvent> events;
  static void Listen(tb::jack::SessionEvent event, void* context) {
    static_cast<Heard*>(context)->events.push_back(event);
  }
  bool Has(tb::jack::SessionEvent event) const { return std::count(events.begin(), events.end(), event) > 0; }
};

// Runs the event loop until the condition holds.
bool Until(const std::function<bool()>& condition, double seconds = 10) {
  return WaitFor(
      [&] {
        TBProcessEvents(10);
        return condition();
      },
      seconds);
}

TEST_F(JackSessionTest, AFollowedSessionIsLetGoOfWhenItsServerIsKilledAndTakenUpWhenItReturns) {
  using tb::jack::SessionEvent;
  ASSERT_NE(Connect(), nullptr);
  Heard heard(*jack);
  jack->Follow();
  ASSERT_TRUE(jack->Following());

  // Another program's ports and another program's buffer size are told.
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "keys", "24000", "0", "60", "4000"}, "keys:out"), 0);
  EXPECT_TRUE(Until([&] { return heard.Has(SessionEvent::kPortsChanged); }));
  ASSERT_EQ(std::system(("JACK_DEFAULT_SERVER=" + server->name() + " jack_bufsize 256 >/dev/null 2>&1").c_str()), 0);
  EXPECT_TRUE(Until([&] { return heard.Has(SessionEvent::kBufferSizeChanged); }));
  EXPECT_EQ(jack->Get()->BufferSize(), 256u);

  heard.events.clear();
  server->Kill(SIGKILL);
  EXPECT_TRUE(Until([&] { return heard.Has(SessionEvent::kLost); }));
  EXPECT_EQ(jack->Get(), nullptr) << "no session while the server is away";
  EXPECT_EQ(jack->OpenClientName(), "");

  ASSERT_TRUE(server->Restart());
  EXPECT_TRUE(Until([&] { return heard.Has(SessionEvent::kConnected); }));
  std::shared_ptr<JackSession> back = jack->Get();
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->ServerAlive());
  EXPECT_EQ(back->BufferSize(), 128u) << "the new server's own size";
  jack_port_t* port = back->RegisterPort("again", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  EXPECT_NE(port, nullptr);
  EXPECT_TRUE(WaitFor([&] { return !server->Ports("^korvani:again$").empty(); }));
}

TEST_F(JackSessionTest, AServerLostBeforeAnyoneFollowedItIsLetGoOfOnceFollowed) {
  using tb::jack::SessionEvent;
  ASSERT_NE(Connect(), nullptr);
  server->Kill(SIGKILL);  // during the program's start, before its listeners are there
  ASSERT_TRUE(WaitFor([&] { return jack->Get() == nullptr; }));
  Heard heard(*jack);
  jack->Follow();
  EXPECT_TRUE(Until([&] { return heard.Has(SessionEvent::kLost); }));
  ASSERT_TRUE(server->Restart());
  EXPECT_TRUE(Until([&] { return heard.Has(SessionEvent::kConnected); }));
  EXPECT_NE(jack->Get(), nullptr);
}

TEST_F(JackSessionTest, ShutdownStopsLookingForAServer) {
  jack->Follow();
  server->Kill(SIGTERM);
  EXPECT_TRUE(Until([&] { return jack->Get() == nullptr; }));
  TBProcessEvents(300);  // the helper thread is looking now
  jack->Shutdown();      // returns although a look may be under way
  ASSERT_TRUE(server->Restart());
  // Looking again is the next Get's (followed: on the helper thread again).
  EXPECT_TRUE(Until([&] { return jack->Get() != nullptr; }));
}

TEST(JackSessionNoServerTest, GetIsNullWithoutAServer) {
  testsupport::ScopedEnv server("JACK_DEFAULT_SERVER", "korvani-no-such-server");
  const std::shared_ptr<JackConnection> jack = JackConnection::Create();
  EXPECT_EQ(jack->Get(), nullptr);
  // Started early, the same: the first Get waits for that attempt, the next one tries again.
  jack->StartEarly("", {{"out_1", JACK_DEFAULT_AUDIO_TYPE, kOutputFlags}});
  EXPECT_EQ(jack->Get(), nullptr);
  EXPECT_EQ(jack->Get(), nullptr);
}

// The servers running now, as the kernel's socket table lists them.
TEST(JackServerListingTest, TheListeningSocketsOfThisUsersServersAreTheServers) {
  const std::string table =
      "Num       RefCount Protocol Flags    Type St Inode Path\n"
      "0000000000000001: 00000002 00000000 00010000 0001 01 101 /dev/shm/jack_studio_1000_0\n"
      "0000000000000002: 00000003 00000000 00000000 0001 03 102 /dev/shm/jack_studio_1000_0\n"   // a client's end
      "0000000000000003: 00000003 00000000 00000000 0001 03 103 /dev/shm/jack_leaving_1000_0\n"  // not listening
      "0000000000000004: 00000002 00000000 00010000 0001 01 104 /dev/shm/jack_theirs_1001_0\n"   // another user
      "0000000000000005: 00000002 00000000 00010000 0001 01 105 /dev/shm/jack_my_server_1000_0\n"
      "0000000000000006: 00000002 00000000 00010000 0001 01 106 /dev/shm/jack_with space_1000_0\n"
      "0000000000000007: 00000002 00000000 00010000 0001 01 107 /dev/shm/jack_studio_1000_1\n"  // not the server's
      "0000000000000008: 00000002 00000000 00010000 0001 01 108 /tmp/jack_elsewhere_1000_0\n"
      "0000000000000009: 00000002 00000000 00010000 0001 01 109 @/dev/shm/jack_abstract_1000_0\n"
      "000000000000000a: 00000002 00000000 00010000 0001 01 110 /dev/shm/jack_studio_1000_0\n"  // once
      "000000000000000b: 00000002 00000000 00010000 0001 01 111 /dev/shm/jack__1000_0\n"        // no name
      "000000000000000c: 00000002 00000000 00010000 0001 01 112\n"                              // unbound
      "000000000000000d: 00000002 00000000 00010000 0001 01 113 /dev/shm/jack_a\x01b_1000_0\n"  // unprintable
      "garbage\n";
  EXPECT_EQ(tb::jack::ServersInSocketTable(table, 1000),
            (std::vector<std::string>{"my_server", "studio", "with space"}));
  EXPECT_TRUE(tb::jack::ServersInSocketTable("", 1000).empty());
}

TEST(JackServerListingTest, ServerNamesAMenuMayShow) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"default", true},   {"my server", true},
      {"Küche", true},     {std::string(255, 'x'), true},
      {"", false},         {std::string(256, 'x'), false},
      {"a/b", false},      {"tab\there", false},
      {"bell\x07", false}, {"del\x7F", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tb::jack::ValidServerName(c.name), c.valid) << testing::PrintToString(c.name);
}

bool Listed(const std::string& name) {
  const std::vector<std::string> running = RunningServers();
  return std::find(running.begin(), running.end(), name) != running.end();
}

TEST_F(JackSessionTest, RunningServersAreListedAndAKilledServersSocketFileIsNot) {
  EXPECT_TRUE(Listed(server->name()));
  testsupport::JackServer& other = Another();
  EXPECT_TRUE(Listed(other.name()));
  other.Kill(SIGKILL);  // leaves its socket file behind
  struct stat info;
  const std::string socket = "/dev/shm/jack_" + other.name() + "_" + std::to_string(getuid()) + "_0";
  ASSERT_EQ(stat(socket.c_str(), &info), 0) << "the socket file of the killed server stays";
  EXPECT_FALSE(Listed(other.name()));
  EXPECT_TRUE(Listed(server->name()));
}

TEST_F(JackSessionTest, AFollowedSessionTellsOfServersStartingAndStoppingUnderOtherNames) {
  using tb::jack::SessionEvent;
  ASSERT_NE(Connect(), nullptr);
  Heard heard(*jack);
  jack->Follow();
  TBProcessEvents(1500);  // the first look tells of the servers there already
  heard.events.clear();
  Another();
  EXPECT_TRUE(Until([&] { return heard.Has(SessionEvent::kServersChanged); })) << "a server came";
  heard.events.clear();
  another.reset();
  EXPECT_TRUE(Until([&] { return heard.Has(SessionEvent::kServersChanged); })) << "a server went";
  EXPECT_FALSE(heard.Has(SessionEvent::kLost)) << "the client's own server is still there";
}

// One client per process, on one server at a time: moved back and forth, its cycles run on the
// server it is on (libjack serves one server's shared state per process: a client opened on a
// second server while the first was still open never ran there).
TEST_F(JackSessionTest, MoveToTakesTheClientAndItsReservedPortsToAnotherServerWhereItsCyclesRun) {
  jack->StartEarly("", {{"out_1", JACK_DEFAULT_AUDIO_TYPE, kOutputFlags}});
  std::shared_ptr<JackSession> first = Connect();  // with the early start's ports, also where its one try was refused
  ASSERT_NE(first, nullptr);
  Recorder before;
  struct Removed {  // also when an assertion ends the test early: never called once gone
    std::shared_ptr<JackSession> session;
    int id;
    ~Removed() { session->Remove(id); }
  } removed{first, first->Add(Stage::kAudioOutput, &Recorder::Run, &before)};
  ASSERT_TRUE(WaitFor([&] { return before.calls > 10; }));
  testsupport::JackServer& other = Another();

  const std::string names[2] = {other.name(), server->name()};
  testsupport::JackServer* servers[2] = {&other, server.get()};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("move " + std::to_string(round + 1) + " to " + names[round % 2]);
    std::shared_ptr<JackSession> old = jack->Get();
    ASSERT_TRUE(jack->MoveTo(names[round % 2]));
    EXPECT_FALSE(old->ServerAlive()) << "the client on the old server is closed";
    std::shared_ptr<JackSession> session = jack->Get();
    ASSERT_NE(session, nullptr);
    EXPECT_NE(session, old);
    EXPECT_EQ(jack->ServerName(), names[round % 2]);
    EXPECT_EQ(jack->OpenClientName(), "korvani");
    Recorder work;
    const int id = session->Add(Stage::kAudioOutput, &Recorder::Run, &work);
    EXPECT_TRUE(WaitFor([&] { return work.calls > 50; })) << "cycles run on the new server";
    session->Remove(id);
    // jack_lsp, run beside a busy server, may see nothing once: looked at until it answers.
    const std::vector<std::string> port{"korvani:out_1"};
    EXPECT_TRUE(WaitFor([&] { return servers[round % 2]->Ports("^korvani:") == port; }))
        << "the client's port is on the server it moved to";
    EXPECT_TRUE(WaitFor([&] { return servers[(round + 1) % 2]->Ports("^korvani:").empty(); }))
        << "nothing of the client is left on the old server";
  }
  const int calls = before.calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(before.calls.load(), calls) << "the first session's work never runs again";

  // Already there: nothing happens. A server that does not answer: the client stays where it is.
  std::shared_ptr<JackSession> session = jack->Get();
  EXPECT_TRUE(jack->MoveTo(server->name()));
  EXPECT_EQ(jack->Get(), session);
  EXPECT_FALSE(jack->MoveTo("korvani-no-such-server"));
  EXPECT_FALSE(jack->MoveTo("no/such/server"));
  ASSERT_NE(jack->Get(), nullptr);
  EXPECT_TRUE(jack->Get()->ServerAlive());
  EXPECT_EQ(jack->ServerName(), server->name());
  Recorder after;
  const int id = jack->Get()->Add(Stage::kAudioOutput, &Recorder::Run, &after);
  EXPECT_TRUE(WaitFor([&] { return after.calls > 50; })) << "back on the server it was on";
  jack->Get()->Remove(id);
  EXPECT_TRUE(WaitFor([&] { return !server->Ports("^korvani:out_1$").empty(); }));
}

TEST_F(JackSessionTest, AfterAMoveTheNewServerIsTheOneFollowed) {
  using tb::jack::SessionEvent;
  ASSERT_NE(Connect(), nullptr);
  Heard heard(*jack);
  jack->Follow();
  testsupport::JackServer& other = Another();
  heard.events.clear();
  ASSERT_TRUE(jack->MoveTo(other.name()));
  EXPECT_TRUE(Until([&] { return heard.Has(SessionEvent::kConnected); })) << "told from the event loop";

  heard.events.clear();
  other.Kill(SIGKILL);
  EXPECT_TRUE(Until([&] { return heard.Has(SessionEvent::kLost); }));
  EXPECT_EQ(jack->Get(), nullptr);
  EXPECT_EQ(jack->ServerName(), other.name()) << "looked for";
  ASSERT_TRUE(other.Restart());
  EXPECT_TRUE(Until([&] { return heard.Has(SessionEvent::kConnected); }));
  ASSERT_NE(jack->Get(), nullptr);
  EXPECT_EQ(jack->ServerName(), other.name());
  EXPECT_TRUE(WaitFor([&] { return server->Ports("^korvani").empty(); })) << "never back on the first server";
}

// Chosen while the client's own server is away: the server looked for no longer is.
TEST_F(JackSessionTest, AMoveWhileTheServerIsAwayStopsLookingForIt) {
  using tb::jack::SessionEvent;
  ASSERT_NE(Connect(), nullptr);
  Heard heard(*jack);
  jack->Follow();
  testsupport::JackServer& other = Another();
  server->Kill(SIGKILL);
  EXPECT_TRUE(Until([&] { return heard.Has(SessionEvent::kLost); }));
  ASSERT_TRUE(jack->MoveTo(other.name()));
  ASSERT_NE(jack->Get(), nullptr);
  ASSERT_TRUE(server->Restart());
  TBProcessEvents(1000);  // four looks of the helper thread, had it still been looking
  EXPECT_EQ(jack->ServerName(), other.name());
  EXPECT_TRUE(server->Ports("^korvani").empty());
  EXPECT_TRUE(jack->Get() != nullptr && jack->Get()->ServerAlive());
}

// A client closed on a move stays harmless to whoever still holds it, and is freed when they
// let go (its process thread ended with jack_client_close).
TEST_F(JackSessionTest, AClientClosedByAMoveIsFreedOnceItsLastHolderLetsGo) {
  std::shared_ptr<JackSession> old = Connect();
  ASSERT_NE(old, nullptr);
  Recorder work;
  const int id = old->Add(Stage::kAudioOutput, &Recorder::Run, &work);
  ASSERT_TRUE(WaitFor([&] { return work.calls > 0; }));
  const std::weak_ptr<JackSession> watched = old;
  ASSERT_TRUE(jack->MoveTo(Another().name()));
  ASSERT_FALSE(watched.expired()) << "kept while held";
  EXPECT_FALSE(old->ServerAlive());
  EXPECT_EQ(old->client(), nullptr);
  old->Remove(id);
  EXPECT_EQ(old->RegisterPort("late", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput), nullptr);
  const int calls = work.calls.load();
  old.reset();
  EXPECT_TRUE(watched.expired()) << "freed once let go of";
  EXPECT_EQ(work.calls.load(), calls);
  EXPECT_NE(jack->Get(), nullptr);
}

// A connection that goes while it follows a lost server, or while its early start is still
// opening, closes what it opened; the news its threads posted finds nobody and does nothing.
TEST_F(JackSessionTest, AConnectionThatGoesLeavesNothingBehind) {
  using tb::jack::SessionEvent;
  std::weak_ptr<JackSession> first;
  {
    Heard heard(*jack);
    first = Connect();
    ASSERT_FALSE(first.expired());
    jack->Follow();
    server->Kill(SIGKILL);
    EXPECT_TRUE(Until([&] { return heard.Has(SessionEvent::kLost); }));
  }
  jack.reset();  // its helper thread was looking for the server
  EXPECT_TRUE(first.expired());
  ASSERT_TRUE(server->Restart());
  TBProcessEvents(1000);  // four looks, had it still been looking
  EXPECT_TRUE(server->Ports("^korvani").empty());

  for (int round = 0; round < 5; ++round) {
    auto early = JackConnection::Create();
    early->StartEarly("", {{"out_1", JACK_DEFAULT_AUDIO_TYPE, kOutputFlags}});
    if (round % 2) TBProcessEvents(20 * round);
  }
  EXPECT_TRUE(WaitFor([&] { return server->Ports("^korvani").empty(); })) << "every early client closed";
  jack = JackConnection::Create();
  EXPECT_NE(Connect(), nullptr) << "the server takes the next client";
}

}  // namespace
