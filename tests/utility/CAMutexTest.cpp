// CAMutex: recursive locking, unlocking by a thread that does not hold it, try-lock, exclusion.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "utility/CAMutex.h"

namespace {

// Runs one call on another thread and gives its result.
template <typename F>
auto OnOtherThread(F call) {
  // Created before the call, so the result type must be default-constructible and cannot be void;
  // a call with nothing to report returns a dummy 0.
  decltype(call()) result{};
  std::thread([&] { result = call(); }).join();
  return result;
}

TEST(CAMutexTest, LockTwiceThenOneUnlockFreesIt) {
  CAMutex mutex("lock twice");
  EXPECT_TRUE(mutex.IsFree());
  EXPECT_TRUE(mutex.Lock());
  EXPECT_FALSE(mutex.Lock()) << "the holder asks again without blocking";
  EXPECT_FALSE(mutex.IsFree());
  EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
  // Locks are not counted: the second Lock returned false and changed nothing, so a single Unlock
  // releases the mutex.
  mutex.Unlock();
  EXPECT_TRUE(mutex.IsFree());
  EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
  mutex.Unlock();  // not held: nothing happens
  EXPECT_TRUE(mutex.IsFree());
  // IsFree looks only at the stored owner; a lock from another thread shows that the underlying
  // mutex was released too.
  EXPECT_TRUE(OnOtherThread([&] {
    const bool took = mutex.Lock();
    mutex.Unlock();
    return took;
  })) << "really released, not only marked free";
}

TEST(CAMutexTest, UnlockByAnotherThreadLeavesItHeld) {
  CAMutex mutex("held");
  ASSERT_TRUE(mutex.Lock());
  OnOtherThread([&] {
    mutex.Unlock();
    return 0;
  });
  EXPECT_FALSE(mutex.IsFree());
  EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
  EXPECT_FALSE(OnOtherThread([&] { return mutex.IsOwnedByCurrentThread(); }));
  mutex.Unlock();
}

TEST(CAMutexTest, Try) {
  CAMutex mutex("try");
  bool wasLocked = false;
  EXPECT_TRUE(mutex.Try(wasLocked)) << "free";
  EXPECT_TRUE(wasLocked);
  EXPECT_TRUE(mutex.IsOwnedByCurrentThread());

  // Set to true so that the false below must have been written by Try. True with `wasLocked` false
  // means the caller held it already and this call adds nothing to undo.
  wasLocked = true;
  EXPECT_TRUE(mutex.Try(wasLocked)) << "by the holder";
  EXPECT_FALSE(wasLocked);

  struct Outcome {
    // Both start as true, so each false expected below must come from the call.
    bool held = true, wasLocked = true;
  };
  Outcome other = OnOtherThread([&] {
    Outcome o;
    o.held = mutex.Try(o.wasLocked);
    return o;
  });
  EXPECT_FALSE(other.held) << "held by another thread: the call does not block";
  EXPECT_FALSE(other.wasLocked);
  // One Unlock is enough, because the second Try took nothing.
  mutex.Unlock();
  EXPECT_TRUE(mutex.IsFree());
}

TEST(CAMutexTest, ExcludesOtherThreads) {
  CAMutex mutex("counter");
  long counter = 0;  // guarded only by the mutex; the thread sanitizer build checks that
  constexpr int kThreads = 6, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        bool wasLocked = false;
        // Even threads block in Lock and odd ones spin on Try, so both ways of taking the mutex
        // compete with each other.
        if (t % 2 == 0) {
          ASSERT_TRUE(mutex.Lock());
        } else {
          while (!mutex.Try(wasLocked)) std::this_thread::yield();
          ASSERT_TRUE(wasLocked);
        }
        // Returns false and takes nothing, so the single Unlock below still matches the outer
        // lock.
        EXPECT_FALSE(mutex.Lock());  // nested asking by the holder must not deadlock
        ++counter;
        mutex.Unlock();
      }
    });
  for (auto& t : threads) t.join();
  // 6 threads of 2000 rounds make 12000; two increments running into each other would leave less.
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_TRUE(mutex.IsFree());
}

}  // namespace
