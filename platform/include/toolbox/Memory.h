// Pointer blocks that know their own size.
#pragma once

#include "toolbox/CoreTypes.h"
#include "toolbox/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

TB_API Ptr NewPtr(Size byteCount);                // null when it cannot be had
TB_API Ptr NewPtrClear(Size byteCount);           // zero-filled
TB_API Size GetPtrSize(Ptr block);                // 0 for null
TB_API void SetPtrSize(Ptr block, Size newSize);  // in place; MemError() tells whether it worked
TB_API void DisposePtr(Ptr block);                // null is allowed
TB_API OSErr MemError(void);                      // result of the calling thread's last Memory call

#ifdef __cplusplus
}
#endif
