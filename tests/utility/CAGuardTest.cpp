// CAGuard: waits with and without a deadline, notifications, and waits by a thread that does
// not hold the guard.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "toolbox/Clock.h"
#include "utility/CAException.h"
#include "utility/CAGuard.h"
#include "utility/CAHostClock.h"

namespace {

// Turns a thrown CAException into a number that can be compared; 0 means nothing was thrown.
// Exceptions of other types pass through.
SInt32 ThrownCode(const std::function<void()>& call) {
  try {
    call();
  } catch (const CAException& e) {
    return e.GetError();
  }
  return 0;
}

TEST(CAGuardTest, RelativeTimeSplitsSecondsAndNanoseconds) {
  // The cases cover both sides of a full second, a count beyond 32 bits, and the largest input:
  // UINT64_MAX is 18446744073 seconds and 709551615 nanoseconds.
  struct Case {
    UInt64 nanos;
    time_t seconds;
    long nanoseconds;
  } cases[] = {
      {999999999, 0, 999999999}, {1000000000, 1, 0}, {2500000000, 2, 500000000},
      {8000000000, 8, 0},        {0, 0, 0},          {UINT64_MAX, 18446744073, 709551615},
  };
  for (const Case& c : cases) {
    const timespec t = CAGuard::RelativeTime(c.nanos);
    EXPECT_EQ(t.tv_sec, c.seconds) << c.nanos;
    EXPECT_EQ(t.tv_nsec, c.nanoseconds) << c.nanos;
  }
}

TEST(CAGuardTest, WaitsByANonHolderThrowOneAndDoNotWait) {
  CAGuard guard("not held");
  EXPECT_EQ(ThrownCode([&] { guard.Wait(); }), 1);
  EXPECT_EQ(ThrownCode([&] { guard.WaitFor(60ull * 1000000000); }), 1);
  // The deadline has to lie in the future, because a passed one returns false without checking the
  // holder.
  EXPECT_EQ(ThrownCode([&] { guard.WaitUntil(CAHostClock::CurrentNanos() + 60ull * 1000000000); }), 1);
  EXPECT_TRUE(guard.IsFree());

  guard.Lock();
  // The guard is held, but by the main thread. The wait must throw before it touches the stored
  // owner, or the holder would no longer be recognised.
  std::thread([&] { EXPECT_EQ(ThrownCode([&] { guard.WaitFor(60ull * 1000000000); }), 1); }).join();
  EXPECT_TRUE(guard.IsOwnedByCurrentThread()) << "the holder's state is untouched";
  guard.Unlock();
}

TEST(CAGuardTest, WaitForTimesOutAndHoldsTheGuardAgain) {
  CAGuard guard("timeout");
  guard.Lock();
  const UInt64 start = CAHostClock::CurrentNanos();
  // A wake-up before the time is up gives false, so the loop goes on until one wait has run its
  // full 10 ms. The elapsed time is therefore at least that, however many early wake-ups came
  // first.
  bool timedOut = false;
  while (!timedOut) timedOut = guard.WaitFor(10 * 1000 * 1000);  // an early wake-up may come first
  EXPECT_GE(CAHostClock::CurrentNanos() - start, 10u * 1000 * 1000);
  EXPECT_TRUE(guard.IsOwnedByCurrentThread());
  EXPECT_FALSE(guard.IsFree());
  guard.Unlock();
  EXPECT_TRUE(guard.IsFree());
}

TEST(CAGuardTest, APassedDeadlineReturnsAtOnceForAnyone) {
  CAGuard guard("deadline");
  const UInt64 now = CAHostClock::CurrentNanos();
  // By the time WaitUntil reads the clock, `now` is reached or passed, and a deadline equal to the
  // current time counts as passed too. The guard is not held here, yet nothing is thrown.
  EXPECT_FALSE(guard.WaitUntil(now));
  EXPECT_FALSE(guard.WaitUntil(0));
  EXPECT_TRUE(guard.IsFree());
}

// Records how WaitUntil reaches WaitFor.
class RecordingGuard : public CAGuard {
 public:
  RecordingGuard() : CAGuard("recording") {}
  // Replaces the wait entirely: it needs no holder and takes no time, and its true shows that
  // WaitUntil passes the result on.
  bool WaitFor(UInt64 nanoseconds) override {
    asked = nanoseconds;
    return true;
  }
  UInt64 asked = 0;
};

TEST(CAGuardTest, AFutureDeadlineWaitsThroughWaitForForTheDifference) {
  RecordingGuard guard;
  const UInt64 before = CAHostClock::CurrentNanos();
  const UInt64 deadline = before + 5ull * 1000000000;
  EXPECT_TRUE(guard.WaitUntil(deadline));
  const UInt64 after = CAHostClock::CurrentNanos();
  // WaitUntil reads the clock somewhere between `before` and `after`, which bounds the span it
  // asks for. With before 100, after 130 and the deadline at 5000000100, the span lies between
  // 4999999970 and 5000000000.
  EXPECT_LE(guard.asked, deadline - before);
  EXPECT_GE(guard.asked, deadline - after);
}

TEST(CAGuardTest, WaitUntilReallyWaits) {
  CAGuard guard("until");
  guard.Lock();
  const UInt64 deadline = CAHostClock::CurrentNanos() + 10 * 1000 * 1000;
  // The clock must be tested as well: after an early wake-up the deadline may pass before the next
  // call, and WaitUntil then returns false each time, so its result alone would never end the
  // loop.
  while (!guard.WaitUntil(deadline) && CAHostClock::CurrentNanos() < deadline) {
  }
  EXPECT_GE(CAHostClock::CurrentNanos(), deadline);
  EXPECT_TRUE(guard.IsOwnedByCurrentThread());
  guard.Unlock();
}

// A waiter thread and the main thread meeting through one guard. The flags are read and
// written only while holding it.
struct Meeting {
  CAGuard guard{"meeting"};
  int waiting = 0;
  bool go = false;

  // Blocks until `count` waiters are inside their wait: each holds the guard from counting
  // itself until the wait releases it.
  void AwaitWaiters(int count) {
    for (;;) {
      guard.Lock();
      // The count must be the total number of waiters. With a smaller one, `waiting` could jump
      // past it between two looks and the loop would not end.
      if (waiting == count) return;  // returns holding the guard
      // Released between looks, since a waiter needs the guard to count itself.
      guard.Unlock();
      std::this_thread::yield();
    }
  }
};

TEST(CAGuardTest, NotifyWakesAWaiterWhichHoldsTheGuardAgain) {
  Meeting m;
  bool ownedAfter = false, lockedDuringWait = false;
  std::thread waiter([&] {
    m.guard.Lock();
    ++m.waiting;
    while (!m.go) m.guard.Wait();
    ownedAfter = m.guard.IsOwnedByCurrentThread();
    m.guard.Unlock();
  });
  m.AwaitWaiters(1);
  lockedDuringWait = m.guard.IsOwnedByCurrentThread();  // took it while the waiter waits
  // Set while holding the guard, so no waiter can test the flag and then miss the notification
  // before its wait begins.
  m.go = true;
  m.guard.Notify();
  // The waiter cannot return from its wait until this releases the mutex.
  m.guard.Unlock();
  waiter.join();
  EXPECT_TRUE(lockedDuringWait);
  EXPECT_TRUE(ownedAfter);
  EXPECT_TRUE(m.guard.IsFree());
}

TEST(CAGuardTest, WaitForReturnsFalseWhenNotified) {
  Meeting m;
  // Starts as true, so the false expected at the end must have come from WaitFor.
  bool timedOut = true, ownedAfter = false;
  std::thread waiter([&] {
    m.guard.Lock();
    ++m.waiting;
    while (!m.go) timedOut = m.guard.WaitFor(60ull * 1000000000);
    ownedAfter = m.guard.IsOwnedByCurrentThread();
    m.guard.Unlock();
  });
  m.AwaitWaiters(1);
  m.go = true;
  m.guard.Unlock();
  // Nothing is lost by notifying late: `go` was set under the guard, and a waiter that wakes early
  // sees it and leaves.
  m.guard.Notify();  // allowed without holding the guard
  waiter.join();
  EXPECT_FALSE(timedOut);
  EXPECT_TRUE(ownedAfter);
}

TEST(CAGuardTest, NotifyAllWakesEveryWaiter) {
  constexpr int kWaiters = 5;
  Meeting m;
  // A waiter that NotifyAll missed would time out after 60 seconds, find `go` set and leave, so
  // the test fails with a count instead of hanging.
  std::vector<int> timeouts(kWaiters, 0);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([&, i] {
      m.guard.Lock();
      ++m.waiting;
      while (!m.go)
        if (m.guard.WaitFor(60ull * 1000000000)) ++timeouts[i];
      m.guard.Unlock();
    });
  m.AwaitWaiters(kWaiters);
  m.go = true;
  m.guard.NotifyAll();
  m.guard.Unlock();
  for (auto& w : waiters) w.join();
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(timeouts[i], 0) << "waiter " << i << " was not woken";
}

TEST(CAGuardTest, ProducerAndConsumerHandOverEveryItem) {
  CAGuard guard("queue");
  int available = 0, consumed = 0;
  bool done = false;
  constexpr int kItems = 2000;
  std::thread consumer([&] {
    guard.Lock();
    for (;;) {
      // Notifications are not counted: several items may arrive before the consumer gets the
      // guard, so it takes all there are at each turn.
      while (available > 0) {
        --available;
        ++consumed;
      }
      // Tested after emptying the queue and under the same hold of the guard, so no item can be
      // left behind.
      if (done) break;
      // The result does not matter, as the loop looks at the shared state again after a wake-up or
      // a timeout.
      guard.WaitFor(1000000000);
    }
    guard.Unlock();
  });
  for (int i = 0; i < kItems; ++i) {
    guard.Lock();
    ++available;
    guard.Notify();
    guard.Unlock();
  }
  guard.Lock();
  done = true;
  guard.NotifyAll();
  guard.Unlock();
  consumer.join();
  EXPECT_EQ(consumed, kItems);
}

}  // namespace
