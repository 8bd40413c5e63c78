// Pointer blocks that know their own size.
#pragma once

#include "toolbox/CoreTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

Ptr NewPtr(Size byteCount);        // null when it cannot be had
Ptr NewPtrClear(Size byteCount);   // zero-filled
Size GetPtrSize(Ptr block);        // 0 for null
void SetPtrSize(Ptr block, Size newSize);  // in place; MemError() tells whether it worked
void DisposePtr(Ptr block);        // null is allowed
OSErr MemError(void);              // result of the calling thread's last Memory call

#ifdef __cplusplus
}
#endif
