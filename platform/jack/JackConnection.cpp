#include "jack/JackConnection.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/BackendList.h"
#include "jack/JackServers.h"
#include "jack/SessionAccess.h"
#include "process/MainThread.h"
#include "process/Shutdown.h"

namespace tb::jack {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(250);
constexpr auto kWatchInterval = std::chrono::seconds(1);

}  // namespace

// The helper thread that looks for a server while there is none. It opens and activates a
// client on its own, hands it to the main thread, and ends; asked to stop, it ends too.
struct JackConnection::Poller {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  bool ended = false;
  std::shared_ptr<JackSession> found;  // opened, not yet taken by the main thread
};

// The helper thread that looks once a second which servers run (a scan of the kernel's socket
// table, well under a millisecond) and tells when that changed. It never talks to a server.
struct JackConnection::Watcher {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
};

// The early start: its helper thread opens the client, tells the main thread (which may then
// use the open client's sample rate and buffer size), and activates it. Shared with that
// thread, and freed when both have let go.
struct JackConnection::EarlyStart {
  std::mutex mutex;
  std::condition_variable changed;
  bool taken = false;      // main thread: the first Get has taken what the open found
  bool opened = false;     // the open has ended
  bool activated = false;  // the activation has ended, or there was nothing to activate
  std::shared_ptr<JackSession> session;
};

std::shared_ptr<JackConnection> JackConnection::Create() {
  std::shared_ptr<JackConnection> connection(new JackConnection());
  connection->mNews = std::make_shared<SessionNews>(connection);
  return connection;
}

JackConnection::JackConnection() = default;

JackConnection::~JackConnection() {
  mNews->following.store(false);  // nothing more is posted
  StopWatching();
  Shutdown();
}

void JackConnection::SetStatisticsReport(void (*hook)()) {
  std::lock_guard<std::mutex> lock(mMutex);
  mStatisticsReport = hook;
}

void JackConnection::ReportStatistics() {
  std::shared_ptr<JackSession> session;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    session = mSession;
  }
  if (!session) return;
  const JackSession::Statistics s = session->CycleStatistics();
  fprintf(stderr, "korvani: JACK cycles %llu, late %llu, skipped %llu, longest %.0f us\n",
          static_cast<unsigned long long>(s.cycles), static_cast<unsigned long long>(s.late),
          static_cast<unsigned long long>(s.skipped), s.longestMicroseconds);
}

void JackConnection::Install(std::shared_ptr<JackSession> session) {
  mSession = std::move(session);
  if (!mSession || mReportInstalled || !mStatisticsReport || !getenv("KORVANI_AUDIO_STATS")) return;
  mReportInstalled = true;
  tb::process::AddShutdownHook(mStatisticsReport);
}

// The client's activation has ended (or was never started apart). The helper thread takes
// no lock of ours, so this may be called with mMutex held.
void JackConnection::WaitUntilActive() {
  if (!mEarly) return;
  std::unique_lock<std::mutex> lock(mEarly->mutex);
  mEarly->changed.wait(lock, [&] { return mEarly->activated; });
}

// The early start's open, if one was started, has ended and its session is the current one.
// True when it was waited for.
bool JackConnection::TakeEarlyOpen() {
  if (!mEarly) return false;
  std::unique_lock<std::mutex> lock(mEarly->mutex);
  if (mEarly->taken) return false;
  mEarly->taken = true;
  mEarly->changed.wait(lock, [&] { return mEarly->opened; });
  Install(std::move(mEarly->session));
  return true;
}

void JackConnection::Notify(SessionEvent event) {
  const std::vector<Listener> listeners = mListeners;  // a listener may add or remove one
  for (const Listener& l : listeners) l.listener(event, l.context);
}

// The helper thread has ended when this returns, and a session it found but nobody took is
// closed.
void JackConnection::StopPolling() {
  if (!mPoller) return;
  std::shared_ptr<Poller> poller = std::move(mPoller);
  mPoller.reset();
  std::unique_lock<std::mutex> lock(poller->mutex);
  poller->stop = true;
  poller->changed.notify_all();
  poller->changed.wait(lock, [&] { return poller->ended; });
  std::shared_ptr<JackSession> found = std::move(poller->found);
  lock.unlock();
  if (found) SessionAccess::Close(*found);
}

// Main thread: the session whose server went away is let go of, and a server of that name is
// looked for.
void JackConnection::HandleLost(const std::weak_ptr<JackSession>& lost) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Let go of already, perhaps for a new session.
    if (!mSession || mSession != lost.lock() || mSession->ServerAlive()) return;
  }
  Shutdown();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mNews->following.load()) StartPolling();
  }
  Notify(SessionEvent::kLost);
}

// Main thread: a session found by the poller becomes the current one, unless the poller was
// stopped in the meantime (StopPolling then closed what it found).
void JackConnection::InstallFound(const std::shared_ptr<Poller>& poller) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPoller != poller) return;
    mPoller.reset();
    std::shared_ptr<JackSession> found;
    {
      std::lock_guard<std::mutex> pollerLock(poller->mutex);
      found = std::move(poller->found);
    }
    if (!found) return;
    if (mSession) {
      SessionAccess::Close(*found);
      return;
    }
    Install(std::move(found));
  }
  Notify(SessionEvent::kConnected);
}

// Starts the helper thread that looks for a server, unless there is a session or one is
// looking already.
void JackConnection::StartPolling() {
  if (mPoller || mSession || !tb::core::AudioBackendEnabled("jack")) return;
  auto poller = std::make_shared<Poller>();
  auto look = [poller, name = mClientName, ports = mReservedPorts, server = mServerName, news = mNews,
               owner = weak_from_this()] {
    for (;;) {
      std::shared_ptr<JackSession> session = SessionAccess::OpenActive(name, ports, server, news);
      std::unique_lock<std::mutex> lock(poller->mutex);
      if (session && poller->stop) {
        lock.unlock();
        SessionAccess::Close(*session);
        lock.lock();
      } else if (session) {
        poller->found = session;
        tb::process::PostToMainThread([poller, owner] {
          if (const std::shared_ptr<JackConnection> connection = owner.lock()) connection->InstallFound(poller);
        });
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
    mPoller = std::move(poller);
  } catch (const std::system_error&) {
    // No thread to be had: the next Get tries on the main thread.
  }
}

void JackConnection::StopWatching() {
  std::shared_ptr<Watcher> watcher;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    watcher = std::move(mWatcher);
    mWatcher.reset();
  }
  if (!watcher) return;
  std::lock_guard<std::mutex> lock(watcher->mutex);
  watcher->stop = true;
  watcher->changed.notify_all();
}

// The first look tells of any server at all, so that one which came between the device list's
// own look and the thread's start is not missed. The thread holds nothing of libjack, and ends
// at its next wake-up once told to stop.
void JackConnection::StartWatching() {
  if (mWatcher) return;
  auto watcher = std::make_shared<Watcher>();
  auto watch = [watcher, news = mNews] {
    std::vector<std::string> seen;
    std::unique_lock<std::mutex> lock(watcher->mutex);
    while (!watcher->changed.wait_for(lock, kWatchInterval, [&] { return watcher->stop; })) {
      lock.unlock();
      std::vector<std::string> now = RunningServers();
      if (now != seen) {
        seen = std::move(now);
        news->PostChange(SessionEvent::kServersChanged);
      }
      lock.lock();
    }
  };
  try {
    std::thread(std::move(watch)).detach();
    mWatcher = std::move(watcher);
  } catch (const std::system_error&) {
    // No thread to be had: servers under other names are seen at the next rebuild.
  }
}

// A client opened and activated on `server` ("" for JACK's default), with the early start's
// ports; null when that server does not answer.
std::shared_ptr<JackSession> JackConnection::OpenActive(const std::string& server) {
  return SessionAccess::OpenActive(mClientName, mReservedPorts, server, mNews);
}

// What ServerName answers.
std::string JackConnection::FollowedServer() const {
  const std::string server = mSession || mPoller ? mServerName : tb::core::JackDefaultServer();
  return server.empty() ? "default" : server;
}

void JackConnection::Follow() {
  tb::process::EnableMainThreadHandoff();
  mNews->following.store(true);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    StartWatching();
  }
  Get();  // connects, or starts looking for a server
}

bool JackConnection::MoveTo(const std::string& server) {
  if (!ValidServerName(server) || !tb::core::AudioBackendEnabled("jack")) return false;
  std::string before;  // the server followed until now
  bool hadSession = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    TakeEarlyOpen();
    WaitUntilActive();
    before = FollowedServer();
    hadSession = mSession && mSession->ServerAlive();
    if (hadSession && before == server) return true;
  }
  // libjack keeps the shared state of one server per process (its graph and engine): a client
  // opened on a second server while one is open on the first is never run by it ("not
  // finished" at every cycle). The old client is closed first, and its threads with it.
  Shutdown();
  std::shared_ptr<JackSession> session;
  bool there = false;
  const bool following = mNews->following.load();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mServerName = server;
    // A busy server can refuse one client now and take it a moment later: three tries, about a
    // quarter of a second in all, before the client goes back where it was.
    for (int attempt = 0; attempt < 3 && session == nullptr; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
      session = OpenActive(server);
    }
    there = session != nullptr;
    if (!session) {
      mServerName = before;
      if (hadSession) session = OpenActive(before);
    }
    if (session) {
      Install(session);
    } else if (following) {
      StartPolling();  // looks for the server followed until now, as before the call
    }
  }
  if (following && (session || hadSession)) {
    const SessionEvent event = session ? SessionEvent::kConnected : SessionEvent::kLost;
    tb::process::PostToMainThread([event, owner = weak_from_this()] {
      if (const std::shared_ptr<JackConnection> connection = owner.lock()) connection->Notify(event);
    });
  }
  return there;
}

bool JackConnection::Following() const { return mNews->following.load(); }

void JackConnection::AddListener(SessionListener listener, void* context) {
  if (listener) mListeners.push_back({listener, context});
}

void JackConnection::RemoveListener(SessionListener listener, void* context) {
  std::erase_if(mListeners, [&](const Listener& l) { return l.listener == listener && l.context == context; });
}

std::string JackConnection::ServerName() {
  std::lock_guard<std::mutex> lock(mMutex);
  return FollowedServer();
}

void JackConnection::StartEarly(const std::string& clientName, std::vector<ReservedPort> ports,
                                const std::string& server) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mSession || !tb::core::AudioBackendEnabled("jack")) return;
  if (mEarly) {
    std::lock_guard<std::mutex> earlyLock(mEarly->mutex);
    if (!(mEarly->taken && mEarly->activated)) return;
  }
  auto early = std::make_shared<EarlyStart>();
  if (!clientName.empty()) mClientName = clientName;
  mServerName = server.empty() ? tb::core::JackDefaultServer() : server;
  mReservedPorts = ports;
  auto openAndActivate = [early, name = mClientName, ports = std::move(ports), server = mServerName, news = mNews] {
    std::shared_ptr<JackSession> session = SessionAccess::Open(name, ports, server, news);
    {
      std::lock_guard<std::mutex> earlyLock(early->mutex);
      early->session = session;
      early->opened = true;
      early->activated = session == nullptr;
    }
    early->changed.notify_all();
    if (!session) return;
    // The session is the main thread's from here, but for this call, which it waits out
    // before using the client to talk to the server.
    SessionAccess::Activate(*session);
    {
      std::lock_guard<std::mutex> earlyLock(early->mutex);
      early->activated = true;
    }
    early->changed.notify_all();
  };
  try {
    std::thread(std::move(openAndActivate)).detach();
    mEarly = std::move(early);
  } catch (const std::system_error&) {
    // No thread to be had: the first Get connects, as without an early start.
  }
}

std::shared_ptr<JackSession> JackConnection::Get() {
  std::lock_guard<std::mutex> lock(mMutex);
  const bool following = mNews->following.load();
  // A missing server was just found missing by the early start: not asked again this time.
  if (TakeEarlyOpen() && !mSession) {
    if (following) StartPolling();
    return nullptr;
  }
  if (mSession) {
    if (mSession->ServerAlive()) return mSession;
    // The server went away (maybe before anyone followed it): followed, the main thread lets
    // go of the session and looks for a server; otherwise Shutdown forgets it.
    if (following) SessionAccess::ServerGone(*mSession);
    return nullptr;
  }
  if (!tb::core::AudioBackendEnabled("jack")) return nullptr;
  if (mPoller) return nullptr;  // the helper thread is looking; it tells when it finds one
  mServerName = tb::core::JackDefaultServer();
  Install(OpenActive(mServerName));
  if (!mSession && following) StartPolling();
  return mSession;
}

void JackConnection::SetClientName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  mClientName = name.empty() ? "korvani" : name;
}

std::string JackConnection::OpenClientName() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSession ? SessionAccess::ClientName(*mSession) : std::string();
}

void JackConnection::Shutdown() {
  std::shared_ptr<JackSession> session;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    StopPolling();
    TakeEarlyOpen();
    WaitUntilActive();  // the client is ours alone again
    session = std::move(mSession);
    mSession.reset();
  }
  // jack_client_close returns after the process thread has stopped calling us; the session is
  // freed once the devices and ports that still hold it let go.
  if (session) SessionAccess::Close(*session);
}

}  // namespace tb::jack
