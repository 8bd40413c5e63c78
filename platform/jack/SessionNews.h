// What a followed connection tells its listeners, and how the news gets to the main thread
// from libjack's threads and the connection's helper threads.
#pragma once

#include <atomic>
#include <memory>

namespace tb::jack {

class JackConnection;
class JackSession;

enum class SessionEvent {
  kLost,               // the server went away; the session has been let go of
  kConnected,          // a server (again): Get gives its session
  kPortsChanged,       // a port of another client appeared, went away or was renamed
  kBufferSizeChanged,  // the server's buffer size changed, by us or by another program
  kServersChanged,     // a JACK server of this user started or stopped, under any name
};
using SessionListener = void (*)(SessionEvent event, void* context);

// Shared by a connection, its sessions and its helper threads, so that none of them needs the
// connection itself to post: the posted work finds the connection (on the main thread) only
// if it is still there. Each kind of change is posted once until the main thread has told it.
class SessionNews : public std::enable_shared_from_this<SessionNews> {
 public:
  explicit SessionNews(std::weak_ptr<JackConnection> owner) : mOwner(std::move(owner)) {}
  // Set once the connection is followed; nothing is posted before. Any thread.
  std::atomic<bool> following{false};
  // Any thread.
  void PostChange(SessionEvent event);
  // The session's server went away: the main thread lets go of it. False when it could not be
  // posted (no event loop). Any thread.
  bool PostLost(std::weak_ptr<JackSession> session);

 private:
  std::atomic<bool>& Posted(SessionEvent event);
  std::weak_ptr<JackConnection> mOwner;
  std::atomic<bool> mPortsPosted{false};
  std::atomic<bool> mBufferSizePosted{false};
  std::atomic<bool> mServersPosted{false};
};

}  // namespace tb::jack
