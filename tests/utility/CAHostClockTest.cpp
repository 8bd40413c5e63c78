// CAHostClock: host ticks to nanoseconds for any timebase, over the whole range.
#include <gtest/gtest.h>

#include "toolbox/Clock.h"
#include "toolbox/testing/TestingClock.h"
#include "utility/CAHostClock.h"

namespace {

// Each test starts with an empty cache and a chosen timebase, and leaves the real one behind.
class CAHostClockTest : public testing::Test {
 protected:
  // Clearing the ready flag makes the next conversion load the timebase again; otherwise the
  // numbers cached by an earlier test would stay in use.
  void Use(uint32_t numer, uint32_t denom) {
    TBClockSetTimebaseForTesting(numer, denom);
    CAHostClock::sTimebaseReady = false;
  }
  ~CAHostClockTest() override { Use(0, 0); }
};

TEST_F(CAHostClockTest, UnitTimebaseKeepsTheCount) {
  Use(1, 1);
  // Up to 2^53 a double holds each whole number exactly, so a one-to-one timebase must not change
  // the count.
  for (UInt64 ticks : {0ull, 1ull, 123456789ull, 1ull << 40, (1ull << 53) - 1, 1ull << 53})
    EXPECT_EQ(CAHostClock::TicksToNanos(ticks), ticks) << ticks;
}

TEST_F(CAHostClockTest, DividesFirstThenMultipliesAndTruncates) {
  Use(15, 3);
  // Multiplying first would give 735 / 3 = 245. Dividing first rounds slightly low, and truncation
  // then makes it 244, so this pins the order of the two steps.
  EXPECT_EQ(CAHostClock::TicksToNanos(49), 244u) << "49 / 3 * 15 is 244.99999999999997";
  EXPECT_EQ(CAHostClock::TicksToNanos(3), 15u);
  Use(125, 3);
  EXPECT_EQ(CAHostClock::TicksToNanos(3000), 125000u);
}

TEST_F(CAHostClockTest, CoversTheWholeUnsignedRange) {
  Use(1, 1);
  // This is 2^64 - 2048, as doubles of that size are 2048 apart.
  const UInt64 top = 18446744073709549568ull;  // the largest double below 2^64
  EXPECT_EQ(CAHostClock::TicksToNanos(top), top);
  EXPECT_EQ(CAHostClock::TicksToNanos(1ull << 63), 1ull << 63);
  Use(4, 1);
  // 2^63 times 4 is 2^65, which no longer fits in 64 bits.
  EXPECT_EQ(CAHostClock::TicksToNanos(1ull << 63), UINT64_MAX) << "too large: the largest value";
}

TEST_F(CAHostClockTest, ReadsTheTimebaseOnce) {
  Use(1, 1);
  // The count runs on across tests, so only the difference is compared.
  const unsigned before = TBClockTimebaseQueryCount();
  CAHostClock::TicksToNanos(1);
  CAHostClock::TicksToNanos(2);
  CAHostClock::CurrentNanos();
  EXPECT_EQ(TBClockTimebaseQueryCount(), before + 1);
}

TEST_F(CAHostClockTest, CurrentNanosFollowsTheHostClock) {
  Use(0, 0);
  const UInt64 before = mach_absolute_time();
  const UInt64 now = CAHostClock::CurrentNanos();
  const UInt64 after = mach_absolute_time();
  // Raw ticks are compared with nanoseconds, which holds where the host's timebase is one to one.
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
