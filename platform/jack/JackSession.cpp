#include "jack/JackSession.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock/DeliveryContext.h"
#include "core/PublishedSnapshot.h"
#include "jack/JackServers.h"
#include "jack/HeldMIDI.h"
#include "jack/SessionAccess.h"
#include "jack/TransportSnapshot.h"
#include "toolbox/Clock.h"
#include "toolbox/TerminalText.h"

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
  if (getenv("KORVANI_JACK_VERBOSE")) fprintf(stderr, "JACK: %s\n", TBTerminalText(message).c_str());
}

// How long Add and Remove wait for the process thread to let go of the old plan.
constexpr tb::core::SnapshotWait kPlanWait{std::chrono::milliseconds(1), std::chrono::seconds(2)};

}  // namespace

// A port registered once the client runs; played as silence (an output) or held (a MIDI input)
// until someone asks for it.
struct Reserved {
  std::atomic<jack_port_t*> port{nullptr};  // set on the activating thread, read by the process thread
  std::string shortName;
  const char* type = nullptr;
  unsigned long flags = 0;
  bool silence = false;                 // an audio output, whose buffer nobody else writes yet
  std::unique_ptr<HeldMIDI> held;       // a MIDI input: what came before its owner played
  bool heldPlayed = false;              // process thread only: its owner has played what was held
  std::atomic<bool> handedOver{false};  // written on the main thread, read by the process thread
};

struct JackSession::State {
  // Read by the process thread each cycle; Add and Remove publish a new one. A plan that a
  // timed-out Publish could not prove unused is kept until the session goes.
  tb::core::PublishedSnapshot<Plan> plan;
  std::shared_ptr<SessionNews> news;  // where libjack's callbacks post what changed
  std::atomic<bool> alive{true};
  std::atomic<bool> lostPosted{false};  // the main thread has been asked to let go of it
  std::atomic<bool> closed{false};
  // Set once the activation has ended (an early start activates on a helper thread).
  std::atomic<bool> active{false};
  mutable std::mutex activeMutex;
  mutable std::condition_variable activeChanged;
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
  std::mutex workMutex;  // main-thread bookkeeping of the plan; never taken by the process thread
  int nextId = 1;
  std::vector<Work> work;          // main thread's copy of the current plan
  std::vector<Reserved> reserved;  // filled before the client is active, never resized after
};

namespace {

using State = JackSession::State;

void ServeReservedPorts(State& state, jack_nframes_t frames) {
  for (Reserved& r : state.reserved) {
    jack_port_t* port = r.port.load(std::memory_order_acquire);
    if (!port) continue;
    // Held on until the owner's process function runs: the port is handed over a few cycles
    // before that function is in the plan.
    if (r.held && !r.heldPlayed) r.held->Hold(jack_port_get_buffer(port, frames), jack_last_frame_time(state.client));
    if (r.silence && !r.handedOver.load(std::memory_order_acquire))
      std::fill_n(static_cast<float*>(jack_port_get_buffer(port, frames)), frames, 0.0f);
  }
}

void CountSkipped(State& state, jack_nframes_t frames) {
  const jack_nframes_t start = jack_last_frame_time(state.client);
  if (state.haveFrame && start != state.nextFrame) {
    const jack_nframes_t gap = start - state.nextFrame;  // wraps like the frame clock
    if (gap < 0x80000000u && frames > 0)
      state.skipped.fetch_add((gap + frames - 1) / frames, std::memory_order_relaxed);
  }
  state.nextFrame = start + frames;
  state.haveFrame = true;
}

// The stages see which cycle they run in: MIDI delivered now renders in this very cycle.
void RunPlan(State& state, jack_nframes_t frames) {
  tb::clock::DeliveryContext& here = tb::clock::DeliveryContext::Current();
  here.cycle = ++state.cycleId;
  const tb::core::PublishedSnapshot<Plan>::Read plan(state.plan);
  for (const Work& w : plan->work) w.function(frames, w.context);
  here.cycle = 0;
}

void CountTime(State& state, jack_nframes_t frames, int64_t took) {
  const uint32_t rate = state.sampleRate.load(std::memory_order_relaxed);
  if (rate > 0 && took * static_cast<int64_t>(rate) > static_cast<int64_t>(frames) * 1000000000LL)
    state.late.fetch_add(1, std::memory_order_relaxed);
  if (took > state.longestNanos.load(std::memory_order_relaxed))
    state.longestNanos.store(took, std::memory_order_relaxed);
  state.cycles.fetch_add(1, std::memory_order_relaxed);
}

// libjack's callbacks. The session outlives them all: Close waits them out.
int Process(jack_nframes_t frames, void* arg) {
  State& state = *static_cast<State*>(arg);
  const int64_t begin = static_cast<int64_t>(mach_absolute_time());
  CountSkipped(state, frames);
  TransportSnapshot::Instance().Take(state.client);
  ServeReservedPorts(state, frames);
  RunPlan(state, frames);
  CountTime(state, frames, static_cast<int64_t>(mach_absolute_time()) - begin);
  return 0;
}

int SampleRateChanged(jack_nframes_t rate, void* arg) {
  static_cast<State*>(arg)->sampleRate.store(rate, std::memory_order_relaxed);
  return 0;
}

int BufferSizeChanged(jack_nframes_t, void* arg) {
  static_cast<State*>(arg)->news->PostChange(SessionEvent::kBufferSizeChanged);
  return 0;
}

void PortRegistered(jack_port_id_t, int, void* arg) {
  static_cast<State*>(arg)->news->PostChange(SessionEvent::kPortsChanged);
}

void PortRenamed(jack_port_id_t, const char*, const char*, void* arg) {
  static_cast<State*>(arg)->news->PostChange(SessionEvent::kPortsChanged);
}

}  // namespace

// On libjack's own thread: the session is marked dead at once, and let go of on the main
// thread (jack_client_close may not be called from here).
static void ServerShutdown(jack_status_t, const char*, void* arg) {
  SessionAccess::ServerGone(*static_cast<JackSession*>(arg));
}

JackSession::JackSession() : mState(std::make_unique<State>()) {}

JackSession::~JackSession() {
  if (mClient) SessionAccess::Close(*this);
}

void SessionAccess::ServerGone(JackSession& session) {
  State& state = *session.mState;
  state.alive.store(false, std::memory_order_release);
  if (state.lostPosted.exchange(true)) return;
  if (!state.news->PostLost(session.weak_from_this())) state.lostPosted.store(false);
}

std::shared_ptr<JackSession> SessionAccess::Open(const std::string& clientName, const std::vector<ReservedPort>& ports,
                                                 const std::string& server, std::shared_ptr<SessionNews> news) {
  if (!ServerTrusted(server)) return nullptr;  // never another user's socket
  jack_set_error_function(QuietJackMessage);
  jack_set_info_function(QuietJackMessage);
  jack_status_t status{};
  jack_options_t options = JackNoStartServer;
  if (!server.empty()) options = static_cast<jack_options_t>(options | JackServerName);
  jack_client_t* client = !server.empty() ? jack_client_open(clientName.c_str(), options, &status, server.c_str())
                                          : jack_client_open(clientName.c_str(), options, &status);
  if (!client) return nullptr;

  std::shared_ptr<JackSession> session(new JackSession());
  session->mClient = client;
  State& state = *session->mState;
  state.news = std::move(news);
  state.client = client;
  state.sampleRate.store(jack_get_sample_rate(client));
  state.reserved = std::vector<Reserved>(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    Reserved& r = state.reserved[i];
    r.shortName = ports[i].shortName;
    r.type = ports[i].type;
    r.flags = ports[i].flags;
    r.silence = (ports[i].flags & JackPortIsOutput) && std::strcmp(ports[i].type, JACK_DEFAULT_AUDIO_TYPE) == 0;
    const bool midiInput =
        (ports[i].flags & JackPortIsInput) && std::strcmp(ports[i].type, JACK_DEFAULT_MIDI_TYPE) == 0;
    if (midiInput) r.held = std::make_unique<HeldMIDI>();
  }
  jack_set_process_callback(client, &Process, &state);
  jack_set_sample_rate_callback(client, &SampleRateChanged, &state);
  jack_set_buffer_size_callback(client, &BufferSizeChanged, &state);
  jack_set_port_registration_callback(client, &PortRegistered, &state);
  jack_set_port_rename_callback(client, &PortRenamed, &state);
  jack_on_info_shutdown(client, &ServerShutdown, session.get());
  return session;
}

namespace {

void MarkActive(State& state) {
  {
    std::lock_guard<std::mutex> lock(state.activeMutex);
    state.active.store(true, std::memory_order_release);
  }
  state.activeChanged.notify_all();
}

// The server takes connections to a client's ports as soon as it is activated, a cycle or more
// before it first runs the client: MIDI sent there in between would reach no one. So the
// reserved ports appear only once the client has run (or after a second, on a stalled server).
void WaitForFirstCycle(const State& state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (state.cycles.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void RegisterReserved(State& state) {
  for (Reserved& r : state.reserved) {
    jack_port_t* port = jack_port_register(state.client, r.shortName.c_str(), r.type, r.flags, 0);
    if (!port) r.handedOver.store(true);  // never there: never played
    r.port.store(port, std::memory_order_release);
  }
}

}  // namespace

bool SessionAccess::Activate(JackSession& session) {
  State& state = *session.mState;
  const bool activated = jack_activate(session.mClient) == 0;
  if (activated) {
    WaitForFirstCycle(state);
    RegisterReserved(state);
  } else {
    state.alive.store(false);
  }
  MarkActive(state);
  return activated;
}

std::shared_ptr<JackSession> SessionAccess::OpenActive(const std::string& clientName,
                                                       const std::vector<ReservedPort>& ports,
                                                       const std::string& server, std::shared_ptr<SessionNews> news) {
  std::shared_ptr<JackSession> session = Open(clientName, ports, server, std::move(news));
  if (session && !Activate(*session)) {
    Close(*session);
    session = nullptr;
  }
  return session;
}

void SessionAccess::Close(JackSession& session) {
  if (!session.mClient) return;
  State& state = *session.mState;
  state.closed.store(true);
  jack_client_close(session.mClient);
  session.mClient = nullptr;
  TransportSnapshot::Instance().Forget();
  state.alive.store(false);
  MarkActive(state);  // never activated: nothing to wait for any more
  // The process thread is gone, so the work list can be emptied safely.
  state.plan.ReplaceUnread(std::make_unique<Plan>());
  std::lock_guard<std::mutex> lock(state.workMutex);
  state.work.clear();
}

std::string SessionAccess::ClientName(const JackSession& session) {
  if (!session.mClient) return {};
  const char* name = jack_get_client_name(session.mClient);
  return name ? name : "";
}

void JackSession::WaitUntilActive() const {
  if (mState->active.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(mState->activeMutex);
  mState->activeChanged.wait(lock, [&] { return mState->active.load(); });
}

JackSession::Statistics JackSession::CycleStatistics() const {
  Statistics statistics;
  statistics.cycles = mState->cycles.load(std::memory_order_relaxed);
  statistics.late = mState->late.load(std::memory_order_relaxed);
  statistics.skipped = mState->skipped.load(std::memory_order_relaxed);
  statistics.longestMicroseconds = static_cast<double>(mState->longestNanos.load(std::memory_order_relaxed)) / 1000.0;
  return statistics;
}
jack_nframes_t JackSession::SampleRate() const { return mClient && ServerAlive() ? jack_get_sample_rate(mClient) : 0; }

jack_nframes_t JackSession::BufferSize() const { return mClient && ServerAlive() ? jack_get_buffer_size(mClient) : 0; }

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
  std::lock_guard<std::mutex> lock(mState->workMutex);
  State* state = mState.get();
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
  std::lock_guard<std::mutex> lock(mState->workMutex);
  State* state = mState.get();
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
    jack_port_t* port = r.port.load();
    if (r.handedOver.load() || !port || r.flags != flags || std::strcmp(jack_port_type(port), type) != 0) continue;
    if (shortName == jack_port_short_name(port)) {
      match = &r;
      break;
    }
    if (!match) match = &r;
  }
  jack_port_t* reserved = match ? match->port.load() : nullptr;
  if (reserved &&
      (shortName == jack_port_short_name(reserved) || jack_port_rename(mClient, reserved, shortName.c_str()) == 0)) {
    match->handedOver.store(true, std::memory_order_release);
    return reserved;
  }
  return jack_port_register(mClient, shortName.c_str(), type, flags, 0);
}

void JackSession::PlayHeldMIDI(jack_port_t* port, HeldMIDI::PlayFunction play, void* context) {
  for (Reserved& r : mState->reserved) {
    if (r.port.load() != port || !r.held || r.heldPlayed) continue;
    r.heldPlayed = true;
    const jack_nframes_t rate = mState->sampleRate.load(std::memory_order_relaxed);
    r.held->Play(jack_last_frame_time(mState->client), rate * HeldMIDI::kLongestSeconds, play, context);
  }
}

bool JackSession::PortNameFree(const std::string& shortName) const {
  WaitUntilActive();
  if (!mClient) return false;
  jack_port_t* port =
      jack_port_by_name(mClient, (std::string(jack_get_client_name(mClient)) + ":" + shortName).c_str());
  if (!port) return true;
  for (const Reserved& r : mState->reserved)
    if (r.port.load() == port && !r.handedOver.load()) return true;
  return false;
}

void JackSession::UnregisterPort(jack_port_t* port) {
  WaitUntilActive();
  if (!port || !mClient || !ServerAlive()) return;
  jack_port_unregister(mClient, port);
}

}  // namespace tb::jack
