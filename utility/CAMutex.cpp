#include "utility/CAMutex.h"

#include <cerrno>

#include "utility/CAException.h"

CAMutex::CAMutex(const char* name) : mName(name), mOwner(0) {
  if (int result = pthread_mutex_init(&mMutex, nullptr)) throw CAException(result);
}

CAMutex::~CAMutex() { pthread_mutex_destroy(&mMutex); }

// A thread can find its own id in mOwner only if it stored it there itself.
bool CAMutex::HeldByCaller() const { return pthread_equal(pthread_self(), mOwner.load()) != 0; }

bool CAMutex::Lock() {
  const pthread_t self = pthread_self();
  if (pthread_equal(self, mOwner.load())) return false;
  if (int result = pthread_mutex_lock(&mMutex)) throw CAException(result);
  mOwner.store(self);
  return true;
}

void CAMutex::Unlock() {
  if (!HeldByCaller()) return;
  mOwner.store(0);  // cleared before the release, while this thread still holds the mutex
  if (int result = pthread_mutex_unlock(&mMutex)) throw CAException(result);
}

bool CAMutex::Try(bool& wasLocked) {
  wasLocked = false;
  const pthread_t self = pthread_self();
  if (pthread_equal(self, mOwner.load())) return true;
  const int result = pthread_mutex_trylock(&mMutex);
  if (result == 0) {
    mOwner.store(self);
    wasLocked = true;
    return true;
  }
  if (result == EBUSY) return false;
  throw CAException(result);
}

bool CAMutex::IsFree() const { return mOwner.load() == 0; }

bool CAMutex::IsOwnedByCurrentThread() const { return HeldByCaller(); }
