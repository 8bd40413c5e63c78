/*
 * Turns a failed toolbox status into a C++ exception.
 */
#include "framework/ThrowIfError.h"

void ThrowIfError(OSStatus status) {
  if (status != noErr) throw static_cast<long>(status);
}
