#include "jack/JackSession.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clock/DeliveryContext.h"
#include "core/BackendList.h"
#include "core/PublishedSnapshot.h"
#include "jack/JackServers.h"
#include "process/MainThread.h"
#include "process/Shutdown.h"
#include "toolbox/Clock.h"

namespace tb::jack {

namespace {

// An immutable list of work for the process thread. Replaced whole on every Add/Remove, so the
// process thread sees either the old list or the new one, never a list being edited.
struct Work {
  int id;
  Stage stage;
  ProcessFunction function;
  void* context;
};
struct Plan {
  std::vector<Work> work;
};

void QuietJackMessage(const char* message) {
  if (getenv("KORVANI_JACK_VERBOSE")) fprintf(stderr, "JACK: %s\n", message);
}

// How long Add and Remove wait for the process thread to let go of the old plan.
constexpr tb::core::SnapshotWait kPlanWait{std::chrono::milliseconds(1), std::chrono::seconds(2)};

}  // namespace

// A port registered at the open; played as silence until someone asks for it.
struct Reserved {
  jack_port_t* port = nullptr;
  unsigned long flags = 0;
  bool silence = false;                 // an audio output, whose buffer nobody else writes yet
  std::atomic<bool> handedOver{false};  // written on the main thread, read by the process thread
};

struct JackSession::State {
  // Read by the process thread each cycle; Add and Remove publish a new one. A plan that a
  // timed-out Publish could not prove unused is kept, never freed.
  tb::core::PublishedSnapshot<Plan> plan;
  std::atomic<bool> alive{true};
  std::atomic<bool> lostPosted{false};  // the main thread has been asked to let go of it
  // Cycle statistics: written by the process thread only, read by anyone.
  jack_client_t* client = nullptr;
  std::atomic<uint64_t> cycles{0};
  std::atomic<uint32_t> sampleRate{0};
  std::atomic<uint64_t> late{0};
  std::atomic<uint64_t> skipped{0};
  std::atomic<int64_t> longestNanos{0};
  jack_nframes_t nextFrame = 0;
  uint64_t cycleId = 0;  // process thread only
  bool haveFrame = false;
  std::atomic<bool> closed{false};
  int nextId = 1;
  std::vector<Work> work;  // main thread's copy of the current plan
  std::vector<Reserved> reserved;  // filled before the client is active, never resized after
};

struct SessionAccess {
  static int Process(jack_nframes_t frames, void* arg) {
    auto* state = static_cast<JackSession::State*>(arg);
    const int64_t begin = static_cast<int64_t>(mach_absolute_time());
    const jack_nframes_t start = jack_last_frame_time(state->client);
    if (state->haveFrame && start != state->nextFrame) {
      const jack_nframes_t gap = start - state->nextFrame;  // wraps like the frame clock
      if (gap < 0x80000000u && frames > 0)
        state->skipped.fetch_add((gap + frames - 1) / frames, std::memory_order_relaxed);
    }
    state->nextFrame = start + frames;
    state->haveFrame = true;
    for (Reserved& r : state->reserved)
      if (r.silence && !r.handedOver.load(std::memory_order_acquire))
        std::fill_n(static_cast<float*>(jack_port_get_buffer(r.port, frames)), frames, 0.0f);
    {
      // The stages see which cycle they run in: MIDI delivered now renders in this very cycle.
      tb::clock::DeliveryContext& here = tb::clock::DeliveryContext::Current();
      here.cycle = ++state->cycleId;
      const tb::core::PublishedSnapshot<Plan>::Read plan(state->plan);
      for (const Work& w : plan->work) w.function(frames, w.context);
      here.cycle = 0;
    }
    const int64_t took = static_cast<int64_t>(mach_absolute_time()) - begin;
    const uint32_t rate = state->sampleRate.load(std::memory_order_relaxed);
    if (rate > 0 && took * static_cast<int64_t>(rate) > static_cast<int64_t>(frames) * 1000000000LL)
      state->late.fetch_add(1, std::memory_order_relaxed);
    if (took > state->longestNanos.load(std::memory_order_relaxed))
      state->longestNanos.store(took, std::memory_order_relaxed);
    state->cycles.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }

  static int SampleRateChanged(jack_nframes_t rate, void* arg) {
    static_cast<JackSession::State*>(arg)->sampleRate.store(rate, std::memory_order_relaxed);
    return 0;
  }

  // On libjack's own thread: the session is marked dead at once, and let go of on the main
  // thread (jack_client_close may not be called from here).
  static void Shutdown(jack_status_t, const char*, void* arg) {
    auto* state = static_cast<JackSession::State*>(arg);
    state->alive.store(false, std::memory_order_release);
    PostLost(state);
  }

  static int BufferSizeChanged(jack_nframes_t, void*) {
    PostChange(SessionEvent::kBufferSizeChanged);
    return 0;
  }

  static void PortRegistered(jack_port_id_t, int, void*) { PostChange(SessionEvent::kPortsChanged); }
  static void PortRenamed(jack_port_id_t, const char*, const char*, void*) {
    PostChange(SessionEvent::kPortsChanged);
  }

  static void PostLost(JackSession::State* state);
  static void PostChange(SessionEvent event);
  static void HandleLost(JackSession::State* state);
  static void InstallFound(const std::shared_ptr<void>& poller);

  // Connects to `server` (empty: JACK's default) and registers the reserved ports; null when no
  // server is reachable. Touches nothing shared, so it may run on a helper thread.
  static JackSession* Open(const std::string& clientName, const std::vector<ReservedPort>& ports,
                           const std::string& server) {
    jack_set_error_function(QuietJackMessage);
    jack_set_info_function(QuietJackMessage);
    jack_status_t status{};
    jack_options_t options = JackNoStartServer;
    if (!server.empty()) options = static_cast<jack_options_t>(options | JackServerName);
    jack_client_t* client = !server.empty() ? jack_client_open(clientName.c_str(), options, &status, server.c_str())
                                            : jack_client_open(clientName.c_str(), options, &status);
    if (!client) return nullptr;

    auto* session = new JackSession();
    session->mClient = client;
    session->mState = new JackSession::State();
    JackSession::State* state = session->mState;
    state->client = client;
    state->sampleRate.store(jack_get_sample_rate(client));
    state->reserved = std::vector<Reserved>(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
      state->reserved[i].flags = ports[i].flags;
      state->reserved[i].port = jack_port_register(client, ports[i].shortName.c_str(), ports[i].type, ports[i].flags, 0);
      state->reserved[i].silence = (ports[i].flags & JackPortIsOutput) && std::strcmp(ports[i].type, JACK_DEFAULT_AUDIO_TYPE) == 0;
      if (!state->reserved[i].port) state->reserved[i].handedOver.store(true);  // never there: never played
    }
    jack_set_process_callback(client, &Process, state);
    jack_set_sample_rate_callback(client, &SampleRateChanged, state);
    jack_set_buffer_size_callback(client, &BufferSizeChanged, state);
    jack_set_port_registration_callback(client, &PortRegistered, state);
    jack_set_port_rename_callback(client, &PortRenamed, state);
    jack_on_info_shutdown(client, &Shutdown, state);
    return session;
  }

  // False when the server refused: the session is then as one whose server has gone.
  static bool Activate(JackSession* session) {
    if (jack_activate(session->mClient) == 0) return true;
    session->mState->alive.store(false);
    return false;
  }

  static void Close(JackSession* session) {
    jack_client_close(session->mClient);
    delete session->mState;
    delete session;
  }
};

namespace {

std::mutex gSessionMutex;  // main-thread bookkeeping only; never taken by the process thread
JackSession* gSession = nullptr;
// Sessions that were shut down stay allocated (client closed) so that a pointer kept by a
// service is never left dangling; they are few and small.
std::vector<JackSession*> gRetired;
std::string gClientName = "korvani";
std::string gServerName;  // of the last connection attempt; empty: JACK's default
// The ports of the early start, registered again on every later connection to a server.
std::vector<ReservedPort> gReservedPorts;

// Following the server (main thread, with gSessionMutex held, unless said otherwise).
std::atomic<bool> gFollowing{false};  // read by libjack's threads
struct Listener {
  SessionListener listener;
  void* context;
};
std::vector<Listener> gListeners;  // main thread only
// Changes told by libjack's threads, each posted once until the main thread has told them.
std::atomic<bool> gPortsChangePosted{false};
std::atomic<bool> gBufferSizeChangePosted{false};
std::atomic<bool> gServersChangePosted{false};

// The helper thread that looks for a server while there is none. It opens and activates a
// client on its own, hands it to the main thread, and ends; asked to stop, it ends too.
struct Poller {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  bool ended = false;
  JackSession* found = nullptr;  // opened, not yet taken by the main thread
};
std::shared_ptr<Poller> gPoller;
constexpr auto kPollInterval = std::chrono::milliseconds(250);

// The helper thread that looks once a second which servers run (a scan of the kernel's socket
// table, well under a millisecond) and tells when that changed. It never talks to a server.
struct Watcher {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
};
std::shared_ptr<Watcher> gWatcher;  // main thread, with gSessionMutex held
constexpr auto kWatchInterval = std::chrono::seconds(1);

std::string ServerFromEnvironment() {
  const char* server = getenv("JACK_DEFAULT_SERVER");
  return server && *server ? server : "";
}
// The early start: its helper thread opens the client, tells the main thread (which may then
// use the open client's sample rate and buffer size), and activates it. Never destroyed, as
// the helper may still be at work when the process ends.
struct EarlyStart {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;    // main thread, with gSessionMutex held
  bool taken = false;      // main thread: the first Get has taken what the open found
  bool opened = false;     // the open has ended
  bool activated = false;  // the activation has ended, or there was nothing to activate
  JackSession* session = nullptr;
};
EarlyStart& Early() {
  static EarlyStart* early = new EarlyStart;
  return *early;
}

void ReportCycleStatistics() {
  JackSession* session = nullptr;
  {
    std::lock_guard<std::mutex> lock(gSessionMutex);
    session = gSession;
  }
  if (!session) return;
  const JackSession::Statistics s = session->CycleStatistics();
  fprintf(stderr, "korvani: JACK cycles %llu, late %llu, skipped %llu, longest %.0f us\n",
          static_cast<unsigned long long>(s.cycles), static_cast<unsigned long long>(s.late),
          static_cast<unsigned long long>(s.skipped), s.longestMicroseconds);
}

void InstallStatisticsReport() {
  static bool reportInstalled = false;
  if (!reportInstalled && getenv("KORVANI_AUDIO_STATS")) {
    reportInstalled = true;
    tb::process::AddShutdownHook(&ReportCycleStatistics);
  }
}

// The client's activation has ended (or was never started apart). The helper thread takes
// no lock of ours, so this may be called with gSessionMutex held.
void WaitUntilActive() {
  EarlyStart& early = Early();
  std::unique_lock<std::mutex> lock(early.mutex);
  early.changed.wait(lock, [&] { return !early.started || early.activated; });
}

// With gSessionMutex held: the early start's open, if one was started, has ended and its
// session is the current one. True when it was waited for.
bool TakeEarlyOpen() {
  EarlyStart& early = Early();
  std::unique_lock<std::mutex> lock(early.mutex);
  if (!early.started || early.taken) return false;
  early.taken = true;
  early.changed.wait(lock, [&] { return early.opened; });
  gSession = early.session;
  if (gSession) InstallStatisticsReport();
  return true;
}

void Notify(SessionEvent event) {
  const std::vector<Listener> listeners = gListeners;  // a listener may add or remove one
  for (const Listener& l : listeners) l.listener(event, l.context);
}

// With gSessionMutex held: starts the helper thread that looks for a server, unless there is a
// session or one is looking already.
void StartPolling();

// With gSessionMutex held: the helper thread has ended when this returns, and a session it
// found but nobody took is closed.
void StopPolling() {
  if (!gPoller) return;
  std::shared_ptr<Poller> poller = std::move(gPoller);
  gPoller.reset();
  std::unique_lock<std::mutex> lock(poller->mutex);
  poller->stop = true;
  poller->changed.notify_all();
  poller->changed.wait(lock, [&] { return poller->ended; });
  JackSession* found = poller->found;
  poller->found = nullptr;
  lock.unlock();
  if (found) SessionAccess::Close(found);
}

}  // namespace

void SessionAccess::PostLost(JackSession::State* state) {
  if (!gFollowing.load() || state->lostPosted.exchange(true)) return;
  if (!tb::process::PostToMainThread([state] { HandleLost(state); })) state->lostPosted.store(false);
}

void SessionAccess::PostChange(SessionEvent event) {
  if (!gFollowing.load()) return;
  std::atomic<bool>& posted = event == SessionEvent::kPortsChanged     ? gPortsChangePosted
                              : event == SessionEvent::kServersChanged ? gServersChangePosted
                                                                       : gBufferSizeChangePosted;
  if (posted.exchange(true)) return;
  const bool queued = tb::process::PostToMainThread([event, &posted] {
    posted.store(false);
    Notify(event);
  });
  if (!queued) posted.store(false);
}

// Main thread: the session whose server went away is let go of, and a server of that name is
// looked for.
void SessionAccess::HandleLost(JackSession::State* state) {
  {
    std::lock_guard<std::mutex> lock(gSessionMutex);
    // Let go of already (a state's address may since belong to a new session, alive).
    if (!gSession || gSession->mState != state || gSession->ServerAlive()) return;
  }
  JackSession::Shutdown();
  {
    std::lock_guard<std::mutex> lock(gSessionMutex);
    if (gFollowing.load()) StartPolling();
  }
  Notify(SessionEvent::kLost);
}

// Main thread: a session found by the poller becomes the current one, unless the poller was
// stopped in the meantime (StopPolling then closed what it found).
void SessionAccess::InstallFound(const std::shared_ptr<void>& handle) {
  auto poller = std::static_pointer_cast<Poller>(handle);
  JackSession* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(gSessionMutex);
    if (gPoller != poller) return;
    gPoller.reset();
    {
      std::lock_guard<std::mutex> pollerLock(poller->mutex);
      found = poller->found;
      poller->found = nullptr;
    }
    if (!found) return;
    if (gSession) {
      SessionAccess::Close(found);
      return;
    }
    gSession = found;
    InstallStatisticsReport();
  }
  Notify(SessionEvent::kConnected);
}

namespace {

void StartPolling() {
  if (gPoller || gSession || !tb::core::AudioBackendEnabled("jack")) return;
  auto poller = std::make_shared<Poller>();
  auto look = [poller, name = gClientName, ports = gReservedPorts, server = gServerName] {
    for (;;) {
      JackSession* session = SessionAccess::Open(name, ports, server);
      if (session && !SessionAccess::Activate(session)) {
        SessionAccess::Close(session);
        session = nullptr;
      }
      std::unique_lock<std::mutex> lock(poller->mutex);
      if (session && poller->stop) {
        lock.unlock();
        SessionAccess::Close(session);
        lock.lock();
      } else if (session) {
        poller->found = session;
        tb::process::PostToMainThread([poller] { SessionAccess::InstallFound(poller); });
      }
      if (session || poller->changed.wait_for(lock, kPollInterval, [&] { return poller->stop; })) {
        poller->ended = true;
        poller->changed.notify_all();
        return;
      }
    }
  };
  try {
    std::thread(std::move(look)).detach();
    gPoller = std::move(poller);
  } catch (const std::system_error&) {
    // No thread to be had: the next Get tries on the main thread.
  }
}

// Before the process ends: the watcher is told to stop (it holds nothing of libjack, and ends
// at its next wake-up).
void StopWatching() {
  std::shared_ptr<Watcher> watcher;
  {
    std::lock_guard<std::mutex> lock(gSessionMutex);
    watcher = std::move(gWatcher);
    gWatcher.reset();
  }
  if (!watcher) return;
  std::lock_guard<std::mutex> lock(watcher->mutex);
  watcher->stop = true;
  watcher->changed.notify_all();
}

// With gSessionMutex held. The first look tells of any server at all, so that one which came
// between the device list's own look and the thread's start is not missed.
void StartWatching() {
  if (gWatcher) return;
  auto watcher = std::make_shared<Watcher>();
  auto watch = [watcher] {
    std::vector<std::string> seen;
    std::unique_lock<std::mutex> lock(watcher->mutex);
    while (!watcher->changed.wait_for(lock, kWatchInterval, [&] { return watcher->stop; })) {
      lock.unlock();
      std::vector<std::string> now = RunningServers();
      if (now != seen) {
        seen = std::move(now);
        SessionAccess::PostChange(SessionEvent::kServersChanged);
      }
      lock.lock();
    }
  };
  try {
    std::thread(std::move(watch)).detach();
    gWatcher = std::move(watcher);
  } catch (const std::system_error&) {
    return;  // no thread to be had: servers under other names are seen at the next rebuild
  }
  static bool hookInstalled = false;
  if (!hookInstalled) {
    hookInstalled = true;
    tb::process::AddShutdownHook(&StopWatching);
  }
}

// With gSessionMutex held: a client opened and activated on `server` ("" for JACK's default),
// with the early start's ports; null when that server does not answer.
JackSession* OpenActive(const std::string& server) {
  JackSession* session = SessionAccess::Open(gClientName, gReservedPorts, server);
  if (session && !SessionAccess::Activate(session)) {
    SessionAccess::Close(session);
    session = nullptr;
  }
  return session;
}

// With gSessionMutex held: what ServerName answers.
std::string FollowedServer() {
  const std::string server = gSession || gPoller ? gServerName : ServerFromEnvironment();
  return server.empty() ? "default" : server;
}

}  // namespace

void JackSession::Follow() {
  tb::process::EnableMainThreadHandoff();
  gFollowing.store(true);
  {
    std::lock_guard<std::mutex> lock(gSessionMutex);
    StartWatching();
  }
  Get();  // connects, or starts looking for a server
}

bool JackSession::MoveTo(const std::string& server) {
  if (!ValidServerName(server) || !tb::core::AudioBackendEnabled("jack")) return false;
  std::string before;  // the server followed until now
  bool hadSession = false;
  {
    std::lock_guard<std::mutex> lock(gSessionMutex);
    TakeEarlyOpen();
    WaitUntilActive();
    before = FollowedServer();
    hadSession = gSession && gSession->ServerAlive();
    if (hadSession && before == server) return true;
  }
  // libjack keeps the shared state of one server per process (its graph and engine): a client
  // opened on a second server while one is open on the first is never run by it ("not
  // finished" at every cycle). The old client is closed first, and its threads with it.
  Shutdown();
  JackSession* session = nullptr;
  bool there = false;
  {
    std::lock_guard<std::mutex> lock(gSessionMutex);
    gServerName = server;
    // A busy server can refuse one client now and take it a moment later: three tries, about a
    // quarter of a second in all, before the client goes back where it was.
    for (int attempt = 0; attempt < 3 && session == nullptr; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
      session = OpenActive(server);
    }
    there = session != nullptr;
    if (!session) {
      gServerName = before;
      if (hadSession) session = OpenActive(before);
    }
    if (session) {
      gSession = session;
      InstallStatisticsReport();
    } else if (gFollowing.load()) {
      StartPolling();  // looks for the server followed until now, as before the call
    }
  }
  if (gFollowing.load() && (session || hadSession)) {
    const SessionEvent event = session ? SessionEvent::kConnected : SessionEvent::kLost;
    tb::process::PostToMainThread([event] { Notify(event); });
  }
  return there;
}

bool JackSession::Following() { return gFollowing.load(); }

void JackSession::AddListener(SessionListener listener, void* context) {
  if (listener) gListeners.push_back({listener, context});
}

void JackSession::RemoveListener(SessionListener listener, void* context) {
  std::erase_if(gListeners, [&](const Listener& l) { return l.listener == listener && l.context == context; });
}

std::string JackSession::ServerName() {
  std::lock_guard<std::mutex> lock(gSessionMutex);
  return FollowedServer();
}

void JackSession::StartEarly(const std::string& clientName, std::vector<ReservedPort> ports, const std::string& server) {
  std::lock_guard<std::mutex> sessionLock(gSessionMutex);
  EarlyStart& early = Early();
  {
    std::lock_guard<std::mutex> lock(early.mutex);
    // Once; again (in tests) only when the last one has been taken and has ended.
    if (gSession || (early.started && !(early.taken && early.activated)) || !tb::core::AudioBackendEnabled("jack")) return;
    early.started = true;
    early.taken = early.opened = early.activated = false;
    early.session = nullptr;
  }
  if (!clientName.empty()) gClientName = clientName;
  gServerName = server.empty() ? ServerFromEnvironment() : server;
  gReservedPorts = ports;
  auto openAndActivate = [&early, name = gClientName, ports = std::move(ports), server = gServerName] {
    JackSession* session = SessionAccess::Open(name, ports, server);
    {
      std::lock_guard<std::mutex> lock(early.mutex);
      early.session = session;
      early.opened = true;
      early.activated = session == nullptr;
    }
    early.changed.notify_all();
    if (!session) return;
    // The session is the main thread's from here, but for this call, which it waits out
    // before using the client to talk to the server.
    SessionAccess::Activate(session);
    {
      std::lock_guard<std::mutex> lock(early.mutex);
      early.activated = true;
    }
    early.changed.notify_all();
  };
  try {
    std::thread(std::move(openAndActivate)).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the first Get connects, as without an early start.
    std::lock_guard<std::mutex> lock(early.mutex);
    early.started = false;
  }
}

JackSession* JackSession::Get() {
  std::lock_guard<std::mutex> lock(gSessionMutex);
  // A missing server was just found missing by the early start: not asked again this time.
  if (TakeEarlyOpen() && !gSession) {
    if (gFollowing) StartPolling();
    return nullptr;
  }
  if (gSession) {
    if (gSession->ServerAlive()) return gSession;
    // The server went away (maybe before anyone followed it): followed, the main thread lets
    // go of the session and looks for a server; otherwise Shutdown forgets it.
    if (gFollowing.load()) SessionAccess::PostLost(gSession->mState);
    return nullptr;
  }
  if (!tb::core::AudioBackendEnabled("jack")) return nullptr;
  if (gPoller) return nullptr;  // the helper thread is looking; it tells when it finds one
  gServerName = ServerFromEnvironment();
  JackSession* session = SessionAccess::Open(gClientName, gReservedPorts, gServerName);
  if (session && !SessionAccess::Activate(session)) {
    SessionAccess::Close(session);
    session = nullptr;
  }
  if (!session) {
    if (gFollowing) StartPolling();
    return nullptr;
  }
  gSession = session;
  InstallStatisticsReport();
  return gSession;
}

void JackSession::SetClientName(const std::string& name) {
  std::lock_guard<std::mutex> lock(gSessionMutex);
  gClientName = name.empty() ? "korvani" : name;
}

std::string JackSession::OpenClientName() {
  std::lock_guard<std::mutex> lock(gSessionMutex);
  if (!gSession || !gSession->mClient) return {};
  const char* name = jack_get_client_name(gSession->mClient);
  return name ? name : "";
}

JackSession::Statistics JackSession::CycleStatistics() const {
  Statistics statistics;
  if (!mState) return statistics;
  statistics.cycles = mState->cycles.load(std::memory_order_relaxed);
  statistics.late = mState->late.load(std::memory_order_relaxed);
  statistics.skipped = mState->skipped.load(std::memory_order_relaxed);
  statistics.longestMicroseconds = static_cast<double>(mState->longestNanos.load(std::memory_order_relaxed)) / 1000.0;
  return statistics;
}

void JackSession::Shutdown() {
  JackSession* session;
  {
    std::lock_guard<std::mutex> lock(gSessionMutex);
    StopPolling();
    TakeEarlyOpen();
    WaitUntilActive();  // the client is ours alone again
    session = gSession;
    gSession = nullptr;
    if (!session) return;
    gRetired.push_back(session);
  }
  State* state = session->mState;
  state->closed.store(true);
  // jack_client_close returns after the process thread has stopped calling us.
  jack_client_close(session->mClient);
  session->mClient = nullptr;
  state->alive.store(false);
  // The process thread is gone, so the work list can be emptied safely.
  state->plan.ReplaceUnread(std::make_unique<Plan>());
  state->work.clear();
}

jack_nframes_t JackSession::SampleRate() const {
  return mClient && ServerAlive() ? jack_get_sample_rate(mClient) : 0;
}

jack_nframes_t JackSession::BufferSize() const {
  return mClient && ServerAlive() ? jack_get_buffer_size(mClient) : 0;
}

jack_client_t* JackSession::client() const {
  WaitUntilActive();
  return mClient;
}

int JackSession::SetBufferSize(jack_nframes_t frames) {
  WaitUntilActive();
  if (!mClient || !ServerAlive() || frames == 0) return -1;
  if (jack_get_buffer_size(mClient) == frames) return 0;
  return jack_set_buffer_size(mClient, frames);
}

bool JackSession::ServerAlive() const {
  return mState && !mState->closed.load() && mState->alive.load(std::memory_order_acquire);
}

int JackSession::Add(Stage stage, ProcessFunction function, void* context) {
  if (!function || !mState) return 0;
  WaitUntilActive();
  std::lock_guard<std::mutex> lock(gSessionMutex);
  State* state = mState;
  const int id = state->nextId++;
  state->work.push_back({id, stage, function, context});
  // Stage order, then registration order (ids grow).
  std::stable_sort(state->work.begin(), state->work.end(),
                   [](const Work& a, const Work& b) { return a.stage < b.stage; });
  // The old plan holds a subset of the new one's work; a server that is gone runs no more
  // cycles of ours, so the old plan is then kept rather than waited for.
  state->plan.Publish(std::make_unique<Plan>(Plan{state->work}), kPlanWait, [this] { return ServerAlive(); });
  return id;
}

void JackSession::Remove(int id) {
  if (!mState) return;
  WaitUntilActive();
  std::lock_guard<std::mutex> lock(gSessionMutex);
  State* state = mState;
  auto it = std::find_if(state->work.begin(), state->work.end(), [id](const Work& w) { return w.id == id; });
  if (it == state->work.end()) return;
  state->work.erase(it);
  // A cycle that began before the new plan may still be running the removed function: wait
  // until every such cycle has ended. A server that is gone (or stalled for two seconds) runs
  // no more cycles of ours; the old plan is then kept rather than freed, never touched again.
  const tb::core::PublishResult result =
      state->plan.Publish(std::make_unique<Plan>(Plan{state->work}), kPlanWait, [this] { return ServerAlive(); });
  if (result == tb::core::PublishResult::kTimedOut && mClient) {
    // A stalled server: stop our process thread so the function can never run again.
    state->alive.store(false);
    jack_deactivate(mClient);
  }
}

jack_port_t* JackSession::RegisterPort(const std::string& shortName, const char* type, unsigned long flags) {
  WaitUntilActive();
  if (!mClient || !ServerAlive()) return nullptr;
  // A reserved port of that name first, else the first one of that kind, renamed.
  Reserved* match = nullptr;
  for (Reserved& r : mState->reserved) {
    if (r.handedOver.load() || r.flags != flags || std::strcmp(jack_port_type(r.port), type) != 0) continue;
    if (shortName == jack_port_short_name(r.port)) {
      match = &r;
      break;
    }
    if (!match) match = &r;
  }
  if (match && (shortName == jack_port_short_name(match->port) ||
                jack_port_rename(mClient, match->port, shortName.c_str()) == 0)) {
    match->handedOver.store(true, std::memory_order_release);
    return match->port;
  }
  return jack_port_register(mClient, shortName.c_str(), type, flags, 0);
}

bool JackSession::PortNameFree(const std::string& shortName) const {
  WaitUntilActive();
  if (!mClient) return false;
  jack_port_t* port = jack_port_by_name(mClient, (std::string(jack_get_client_name(mClient)) + ":" + shortName).c_str());
  if (!port) return true;
  for (const Reserved& r : mState->reserved)
    if (r.port == port && !r.handedOver.load()) return true;
  return false;
}

void JackSession::UnregisterPort(jack_port_t* port) {
  WaitUntilActive();
  if (!port || !mClient || !ServerAlive()) return;
  jack_port_unregister(mClient, port);
}

}  // namespace tb::jack
