// The connection to JACK: the one client the audio output and the MIDI backend share, so that
// MIDI arriving in a cycle is delivered before the audio of that same cycle renders. It opens
// the client (early, on a helper thread, or on first use), moves it between servers, follows a
// server that went away until it is back, and tells its listeners. Made with Create, by
// whoever assembles the backends (backends/Backends.h for the process; a test makes its own),
// and handed to the JACK output devices and the JACK MIDI backend. Main thread, unless said.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jack/JackSession.h"
#include "jack/SessionNews.h"

namespace tb::jack {

class JackConnection : public std::enable_shared_from_this<JackConnection> {
 public:
  static std::shared_ptr<JackConnection> Create();
  // Closes the client and stops the helper threads (those asleep end at their next wake-up).
  ~JackConnection();
  JackConnection(const JackConnection&) = delete;
  JackConnection& operator=(const JackConnection&) = delete;

  // Starts connecting on a helper thread, as client `clientName` (empty: "korvani"; a name
  // taken by another client is made unique by JACK), to the server `server` (empty: the one
  // JACK_DEFAULT_SERVER names), registering `ports` and activating the client as soon as it is
  // open. Once, early; again only when the last one has been taken and has ended.
  void StartEarly(const std::string& clientName, std::vector<ReservedPort> ports, const std::string& server = "");
  // The session, connecting on first use (never starting a server: JackNoStartServer, and the
  // server named by JACK_DEFAULT_SERVER). Null when no server is reachable or JACK is not among
  // the enabled backends. After an early start it waits until the client is open.
  std::shared_ptr<JackSession> Get();
  // Forgets the session (closes the client) and stops looking for a server; the next Get
  // connects again.
  void Shutdown();
  // From now on the server is followed: one that goes away is let go of at once (kLost), and
  // while there is none a helper thread tries every quarter of a second to connect to the
  // server of that name (never starting one); one that comes is taken (kConnected). Port and
  // buffer-size changes are told too, and once a second another helper thread looks which
  // servers run (RunningServers) and tells when that changed (kServersChanged). An application
  // must exist to run the listeners.
  void Follow();
  bool Following() const;
  // Moves the client to the server `server`: the client on the server it is on now is closed
  // (its ports and their connections go with it, and no thread of ours touches it after), then
  // the client is opened and activated there, with the ports of the early start. From then on
  // that server is the one followed and named by ServerName. True when the client is on that
  // server when it returns (at once when it was already). When that server cannot be reached
  // the client goes back to the server it was on, if that one still answers, and false is
  // returned. Listeners hear kConnected (or kLost when no server answered) from the event loop,
  // as the call may come from inside a listener's or a device's work.
  bool MoveTo(const std::string& server);
  // Listeners are called in the order they were added, on the main thread.
  void AddListener(SessionListener listener, void* context);
  void RemoveListener(SessionListener listener, void* context);
  // The server the session talks to, or the next one will: JACK_DEFAULT_SERVER when it was
  // set at the last connection attempt, else "default".
  std::string ServerName();
  // The client name asked of the server at the next connection ("korvani" when empty); the
  // server may add a suffix when a client of that name exists.
  void SetClientName(const std::string& name);
  // The name the server gave the open session's client; empty when no session is open. Never
  // connects.
  std::string OpenClientName();

  // Before the process ends: the helper thread that looks which servers run is told to stop.
  void StopWatching();
  // Called (from a shutdown hook) at the process's end when KORVANI_AUDIO_STATS is set: the
  // first connection installs `hook`, which calls ReportStatistics.
  void SetStatisticsReport(void (*hook)());
  // The cycle statistics of the current session, on standard error.
  void ReportStatistics();

 private:
  JackConnection();
  friend class SessionNews;
  struct Poller;
  struct Watcher;
  struct EarlyStart;
  struct Listener {
    SessionListener listener;
    void* context;
  };

  void Notify(SessionEvent event);
  void HandleLost(const std::weak_ptr<JackSession>& lost);
  void InstallFound(const std::shared_ptr<Poller>& poller);
  // With mMutex held, unless said otherwise.
  void Install(std::shared_ptr<JackSession> session);
  void StartPolling();
  void StopPolling();
  void StartWatching();
  bool TakeEarlyOpen();
  void WaitUntilActive();
  std::shared_ptr<JackSession> OpenActive(const std::string& server);
  std::string FollowedServer() const;

  std::mutex mMutex;  // main-thread bookkeeping only; never taken by the process thread
  std::shared_ptr<SessionNews> mNews;
  std::shared_ptr<JackSession> mSession;
  std::string mClientName = "korvani";
  std::string mServerName;  // of the last connection attempt; empty: JACK's default
  // The ports of the early start, registered again on every later connection to a server.
  std::vector<ReservedPort> mReservedPorts;
  std::vector<Listener> mListeners;  // main thread only
  std::shared_ptr<Poller> mPoller;
  std::shared_ptr<Watcher> mWatcher;
  std::shared_ptr<EarlyStart> mEarly;
  void (*mStatisticsReport)() = nullptr;
  bool mReportInstalled = false;
};

}  // namespace tb::jack
