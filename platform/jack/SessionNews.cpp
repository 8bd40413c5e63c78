/*
 * Carries changes from whichever thread noticed them to the main thread. One flag per kind folds a
 * burst into a single queued call, which reaches the connection through a weak pointer; a lost
 * session skips the flags and is queued each time.
 */
#include "jack/SessionNews.h"

#include "jack/JackConnection.h"
#include "process/MainThread.h"

namespace tb::jack {

std::atomic<bool>& SessionNews::Posted(SessionEvent event) {
  return event == SessionEvent::kPortsChanged     ? mPortsPosted
         : event == SessionEvent::kServersChanged ? mServersPosted
                                                  : mBufferSizePosted;
}

void SessionNews::PostChange(SessionEvent event) {
  if (!following.load()) return;
  std::atomic<bool>& posted = Posted(event);
  if (posted.exchange(true)) return;
  const bool queued = tb::process::PostToMainThread([event, self = shared_from_this()] {
    // Cleared before Notify, so that a change arriving while Notify runs queues another call.
    self->Posted(event).store(false);
    if (const std::shared_ptr<JackConnection> connection = self->mOwner.lock()) connection->Notify(event);
  });
  // Left set, the flag would block every later change of this kind.
  if (!queued) posted.store(false);
}

bool SessionNews::PostLost(std::weak_ptr<JackSession> session) {
  if (!following.load()) return false;
  return tb::process::PostToMainThread([session = std::move(session), owner = mOwner] {
    if (const std::shared_ptr<JackConnection> connection = owner.lock()) connection->HandleLost(session);
  });
}

}  // namespace tb::jack
