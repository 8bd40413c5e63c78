// Test hooks of the host clock: a timebase other than 1/1, and a count of the queries, answered
// through the toolbox's timebase source.
#include "toolbox/testing/TestingClock.h"

#include <atomic>

#include "testing/TestTimebase.h"

namespace {

std::atomic<uint64_t> gTestTimebase{0};  // numer << 32 | denom; 0 for the real one
std::atomic<unsigned> gTimebaseQueries{0};

}  // namespace

namespace tb::testing {

kern_return_t TestTimebase(mach_timebase_info_t info) {
  gTimebaseQueries.fetch_add(1, std::memory_order_relaxed);
  if (!info) return 0;
  const uint64_t test = gTestTimebase.load(std::memory_order_relaxed);
  info->numer = test ? static_cast<uint32_t>(test >> 32) : 1;
  info->denom = test ? static_cast<uint32_t>(test) : 1;
  return 0;
}

}  // namespace tb::testing

extern "C" {

void TBClockSetTimebaseForTesting(uint32_t numer, uint32_t denom) {
  const uint64_t packed = numer == 0 && denom == 0 ? 0 : (static_cast<uint64_t>(numer) << 32) | denom;
  gTestTimebase.store(packed, std::memory_order_relaxed);
}

unsigned TBClockTimebaseQueryCount(void) { return gTimebaseQueries.load(std::memory_order_relaxed); }

}  // extern "C"
