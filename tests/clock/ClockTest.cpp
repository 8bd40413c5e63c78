// The host clock (monotonic nanoseconds, its timebase) and the relative timed condition wait.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "toolbox/Clock.h"
#include "toolbox/testing/TestingClock.h"

namespace {

// Checks the host clock against CLOCK_MONOTONIC, and the relative timed wait for its timeout,
// wake-up and refusal results. Reading the system clock just before and just after
// mach_absolute_time brackets the tick value, which fits only if both count nanoseconds from the
// same origin. The wait tests take their mutex and condition from a fixture built anew for each
// test, and hold the mutex around every wait.
uint64_t MonotonicNanos() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

TEST(HostClockTest, IsMonotonicNanoseconds) {
  const uint64_t before = MonotonicNanos();
  const uint64_t ticks = mach_absolute_time();
  const uint64_t after = MonotonicNanos();
  EXPECT_LE(before, ticks);
  EXPECT_LE(ticks, after);
  uint64_t last = ticks;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = mach_absolute_time();
    ASSERT_GE(now, last);
    last = now;
  }
  struct mach_timebase_info info {
    0, 0
  };
  EXPECT_EQ(mach_timebase_info(&info), 0);
  EXPECT_EQ(info.numer, 1u);
  EXPECT_EQ(info.denom, 1u);
}

TEST(HostClockTest, TestTimebaseAndQueryCount) {
  // Taken as a base because earlier queries in the same process count too. The two
  // mach_timebase_info calls below add 2; setting the timebase adds nothing.
  const unsigned before = TBClockTimebaseQueryCount();
  TBClockSetTimebaseForTesting(125, 3);
  struct mach_timebase_info info;
  mach_timebase_info(&info);
  EXPECT_EQ(info.numer, 125u);
  EXPECT_EQ(info.denom, 3u);
  // Zeros bring back the real 1/1 timebase, so that 125/3 does not leak into other tests.
  TBClockSetTimebaseForTesting(0, 0);
  mach_timebase_info(&info);
  EXPECT_EQ(info.numer, 1u);
  EXPECT_EQ(info.denom, 1u);
  EXPECT_EQ(TBClockTimebaseQueryCount(), before + 2);
}

class TimedWaitTest : public testing::Test {
 protected:
  ~TimedWaitTest() override {
    pthread_cond_destroy(&mCond);
    pthread_mutex_destroy(&mMutex);
  }
  pthread_mutex_t mMutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t mCond = PTHREAD_COND_INITIALIZER;
};

TEST_F(TimedWaitTest, TimesOutAfterTheRelativeTimeWithTheMachinesErrno) {
  const timespec wait{0, 20 * 1000 * 1000};
  pthread_mutex_lock(&mMutex);
  const uint64_t start = mach_absolute_time();
  int result;
  // A condition wait may return 0 without a signal, so it is repeated until it reports something
  // else. Each round waits the full 20 ms again, so the total can exceed 20 ms.
  do result = pthread_cond_timedwait_relative_np(&mCond, &mMutex, &wait);  // no one signals
  while (result == 0);
  const uint64_t waited = mach_absolute_time() - start;
  EXPECT_EQ(result, ETIMEDOUT);
  EXPECT_EQ(ETIMEDOUT, 110) << "Linux's number, not the older platform's 60";
  EXPECT_GE(waited, 20u * 1000 * 1000);
  EXPECT_EQ(pthread_mutex_trylock(&mMutex), EBUSY) << "the mutex is held again on return";
  pthread_mutex_unlock(&mMutex);
}

TEST_F(TimedWaitTest, WakesOnASignalFromAnotherThread) {
  bool waiting = false, signalled = false;
  int result = -1;
  std::thread waiter([&] {
    pthread_mutex_lock(&mMutex);
    waiting = true;
    // Far longer than the test needs: a lost signal would show as ETIMEDOUT in result.
    const timespec longWait{60, 0};
    while (!signalled) result = pthread_cond_timedwait_relative_np(&mCond, &mMutex, &longWait);
    pthread_mutex_unlock(&mMutex);
  });
  // Holding the mutex while waiting is true means the waiter has entered its wait.
  for (;;) {
    pthread_mutex_lock(&mMutex);
    // Leaves the loop with the mutex still held, so the flag is set and the signal sent before the
    // waiter can run on.
    if (waiting) break;
    pthread_mutex_unlock(&mMutex);
    std::this_thread::yield();
  }
  signalled = true;
  pthread_cond_signal(&mCond);
  pthread_mutex_unlock(&mMutex);
  waiter.join();
  EXPECT_EQ(result, 0);
}

TEST_F(TimedWaitTest, RefusesAMalformedTime) {
  pthread_mutex_lock(&mMutex);
  // Values just outside the valid range: nanoseconds must lie from 0 to 999999999, and seconds
  // must not be negative. A zero time is valid and times out.
  const timespec bad[] = {{0, -1}, {0, 1000000000}, {-1, 0}};
  for (const timespec& t : bad) EXPECT_EQ(pthread_cond_timedwait_relative_np(&mCond, &mMutex, &t), EINVAL);
  const timespec zero{0, 0};
  EXPECT_EQ(pthread_cond_timedwait_relative_np(&mCond, &mMutex, &zero), ETIMEDOUT);
  pthread_mutex_unlock(&mMutex);
}

}  // namespace
