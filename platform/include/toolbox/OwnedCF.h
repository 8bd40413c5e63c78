// A counted object (toolbox/CoreFoundation.h) the holder owns: a new reference, released when
// the holder goes. For the objects a call hands out as "a new reference the caller releases".
#pragma once

#include <utility>

#include "toolbox/CoreFoundation.h"

template <class Ref>
class TBOwnedCF {
 public:
  TBOwnedCF() = default;
  explicit TBOwnedCF(Ref adopted) : mRef(adopted) {}
  ~TBOwnedCF() { Reset(); }
  TBOwnedCF(TBOwnedCF&& other) noexcept : mRef(std::exchange(other.mRef, nullptr)) {}
  TBOwnedCF& operator=(TBOwnedCF&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.mRef, nullptr));
    return *this;
  }
  TBOwnedCF(const TBOwnedCF&) = delete;
  TBOwnedCF& operator=(const TBOwnedCF&) = delete;

  Ref get() const { return mRef; }
  explicit operator bool() const { return mRef != nullptr; }
  // Gives the reference up to the caller, who then releases it.
  Ref Release() { return std::exchange(mRef, nullptr); }
  // Releases the object held and takes adopted instead.
  void Reset(Ref adopted = nullptr) {
    if (mRef) CFRelease(mRef);
    mRef = adopted;
  }

 private:
  Ref mRef = nullptr;
};
