// The exception thrown by the mutex and the guard: the error number of a failing POSIX threads
// call, or 1 when a wait is asked of a thread that does not hold the guard.
#pragma once

#include "toolbox/CoreTypes.h"

class CAException {
 public:
  explicit CAException(SInt32 error);
  SInt32 GetError() const;

 private:
  SInt32 mError;
};
