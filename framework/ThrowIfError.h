// The error convention of checked toolbox calls: a non-zero status is thrown as a long.
#pragma once

#include "toolbox/CoreTypes.h"

// Throws status (as long, the same numeric value) when it is not noErr.
void ThrowIfError(OSStatus status);
