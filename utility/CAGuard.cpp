/*
 * Adds waiting to the mutex by pairing a condition variable with the inherited mMutex. A wait
 * gives up mMutex inside the pthread call, so mOwner is zeroed before it and set to the caller
 * again after it. WaitUntil turns its deadline into a span and hands that to WaitFor.
 */
#include "utility/CAGuard.h"

#include <cerrno>

#include "toolbox/Clock.h"
#include "utility/CAException.h"
#include "utility/CAHostClock.h"

namespace {
constexpr UInt64 kNanosPerSecond = 1000000000;
constexpr SInt32 kNotHolder = 1;
}  // namespace

CAGuard::CAGuard(const char* name) : CAMutex(name) {
  // A failure here unwinds the CAMutex part, which destroys the mutex again.
  if (int result = pthread_cond_init(&mCondVar, nullptr)) throw CAException(result);
}

CAGuard::~CAGuard() { pthread_cond_destroy(&mCondVar); }

timespec CAGuard::RelativeTime(UInt64 nanoseconds) {
  timespec relative;
  relative.tv_sec = static_cast<time_t>(nanoseconds / kNanosPerSecond);
  // The remainder stays below a full second, as a timespec requires: 2500000000 becomes 2 s and
  // 500000000 ns.
  relative.tv_nsec = static_cast<long>(nanoseconds % kNanosPerSecond);
  return relative;
}

void CAGuard::Wait() {
  if (!HeldByCaller()) throw CAException(kNotHolder);
  mOwner.store(0);  // the wait releases the mutex
  if (int result = pthread_cond_wait(&mCondVar, &mMutex)) throw CAException(result);
  // Stored only now that the wait has taken the mutex back.
  mOwner.store(pthread_self());
}

bool CAGuard::WaitFor(UInt64 nanoseconds) {
  if (!HeldByCaller()) throw CAException(kNotHolder);
  const timespec relative = RelativeTime(nanoseconds);
  mOwner.store(0);
  const int result = pthread_cond_timedwait_relative_np(&mCondVar, &mMutex, &relative);
  // A timeout is an ordinary outcome: the mutex is held again then too.
  if (result != 0 && result != ETIMEDOUT) throw CAException(result);
  mOwner.store(pthread_self());
  return result == ETIMEDOUT;
}

bool CAGuard::WaitUntil(UInt64 deadlineNanos) {
  const UInt64 now = CAHostClock::CurrentNanos();
  // The comparison also keeps the unsigned subtraction from wrapping round to an enormous wait.
  if (now < deadlineNanos) return WaitFor(deadlineNanos - now);
  return false;
}

void CAGuard::Notify() {
  if (int result = pthread_cond_signal(&mCondVar)) throw CAException(result);
}

void CAGuard::NotifyAll() {
  if (int result = pthread_cond_broadcast(&mCondVar)) throw CAException(result);
}
