// Test hooks of the host clock, so that code converting ticks with the timebase can be tested.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes mach_timebase_info report numer/denom from now on; (0, 0) restores the real 1/1.
void TBClockSetTimebaseForTesting(uint32_t numer, uint32_t denom);
// How many times mach_timebase_info has been called in this process.
unsigned TBClockTimebaseQueryCount(void);

#ifdef __cplusplus
}
#endif
