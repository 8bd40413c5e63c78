// A named mutex that knows which thread holds it, so that the holder may ask for it again
// without blocking. There is no recursion count: one Unlock releases it, however many Locks.
#pragma once

#include <pthread.h>

#include <atomic>

class CAMutex {
 public:
  explicit CAMutex(const char* name);  // the name is kept by pointer, not copied
  virtual ~CAMutex();
  CAMutex(const CAMutex&) = delete;
  CAMutex& operator=(const CAMutex&) = delete;

  // True when this call took the mutex; false when the calling thread already held it.
  virtual bool Lock();
  // Releases the mutex when the calling thread holds it; otherwise does nothing.
  virtual void Unlock();
  // True when the calling thread holds the mutex on return; wasLocked only when this call took it.
  virtual bool Try(bool& wasLocked);
  // A snapshot: no thread holds the mutex.
  virtual bool IsFree() const;
  virtual bool IsOwnedByCurrentThread() const;

 protected:
  bool HeldByCaller() const;

  const char* mName;
  // Written only by the thread holding mMutex, read by any thread, so one indivisible value.
  std::atomic<pthread_t> mOwner;
  pthread_mutex_t mMutex;
};
