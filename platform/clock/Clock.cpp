// The host clock is CLOCK_MONOTONIC in nanoseconds, so its timebase is 1/1; a timebase source
// (TimebaseSource.h) may answer instead, to exercise the conversion of callers.
#include "toolbox/Clock.h"

#include <cerrno>
#include <ctime>
#include <limits>

#include <atomic>

#include "clock/TimebaseSource.h"

namespace {

std::atomic<tb::clock::TimebaseSource> gTimebaseSource{nullptr};

constexpr long kNanosPerSecond = 1000000000L;

}  // namespace

extern "C" {

uint64_t mach_absolute_time(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
  if (const tb::clock::TimebaseSource source = gTimebaseSource.load(std::memory_order_acquire)) return source(info);
  if (!info) return 0;
  info->numer = 1;
  info->denom = 1;
  return 0;
}

int pthread_cond_timedwait_relative_np(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                       const struct timespec* relativeTime) {
  if (!cond || !mutex || !relativeTime || relativeTime->tv_sec < 0 || relativeTime->tv_nsec < 0 ||
      relativeTime->tv_nsec >= kNanosPerSecond)
    return EINVAL;
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_nsec += relativeTime->tv_nsec;
  const time_t carry = deadline.tv_nsec >= kNanosPerSecond ? 1 : 0;
  deadline.tv_nsec -= carry * kNanosPerSecond;
  // A wait too long for time_t is a wait for ever, in practice.
  const time_t room = std::numeric_limits<time_t>::max() - deadline.tv_sec - carry;
  deadline.tv_sec =
      relativeTime->tv_sec > room ? std::numeric_limits<time_t>::max() : deadline.tv_sec + carry + relativeTime->tv_sec;
  return pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &deadline);
}

}  // extern "C"

void tb::clock::SetTimebaseSource(TimebaseSource source) { gTimebaseSource.store(source, std::memory_order_release); }
