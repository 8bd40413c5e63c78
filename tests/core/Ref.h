// Owns one reference to a counted object for the life of a test.
#pragma once

#include "toolbox/CoreFoundation.h"

namespace coretest {

struct Ref {
  explicit Ref(CFTypeRef object) : object(object) {}
  ~Ref() {
    if (object) CFRelease(object);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  CFStringRef str() const { return static_cast<CFStringRef>(object); }
  CFTypeRef object;
};

}  // namespace coretest
