// The host clock (monotonic ticks with a timebase) and the relative timed condition wait.
#pragma once

#include <pthread.h>
#include <time.h>

#include "toolbox/CoreTypes.h"
#include "toolbox/Export.h"

typedef int kern_return_t;
struct mach_timebase_info {
  uint32_t numer;
  uint32_t denom;
};
typedef struct mach_timebase_info* mach_timebase_info_t;

#ifdef __cplusplus
extern "C" {
#endif

// Ticks of CLOCK_MONOTONIC; never decreasing.
TB_API uint64_t mach_absolute_time(void);
// Fills the record so that nanoseconds = ticks * numer / denom. Returns 0.
TB_API kern_return_t mach_timebase_info(mach_timebase_info_t info);
// Waits on cond (mutex held) for at most the relative time, measured on CLOCK_MONOTONIC.
// Returns 0 after a wake-up, ETIMEDOUT when the time ran out, another errno on failure;
// the mutex is held again on return in every case but a failure to wait.
TB_API int pthread_cond_timedwait_relative_np(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                              const struct timespec* relativeTime);

#ifdef __cplusplus
}
#endif
