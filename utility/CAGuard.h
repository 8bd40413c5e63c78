// A CAMutex with a condition variable: untimed, relative and absolute waits, and wake-ups of
// one or all waiters. Waits may return without a notification: callers test their condition.
#pragma once

#include <time.h>

#include "toolbox/CoreTypes.h"
#include "utility/CAMutex.h"

class CAGuard : public CAMutex {
 public:
  explicit CAGuard(const char* name);
  ~CAGuard() override;

  // Each wait needs the caller to hold the guard (else CAException 1) and holds it again on return.
  virtual void Wait();
  // True when the time ran out, false after a wake-up.
  virtual bool WaitFor(UInt64 nanoseconds);
  // Waits through WaitFor until a deadline on CAHostClock::CurrentNanos; a deadline already
  // reached returns false at once, without looking at the holder.
  virtual bool WaitUntil(UInt64 deadlineNanos);
  virtual void Notify();
  virtual void NotifyAll();

  // The relative time WaitFor hands to the platform: whole seconds and the nanoseconds left.
  static timespec RelativeTime(UInt64 nanoseconds);

 protected:
  pthread_cond_t mCondVar;
};
