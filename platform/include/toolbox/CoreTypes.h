// Basic scalar types, status codes and four-character codes shared by every toolbox service.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolbox/Export.h"

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef unsigned char Boolean;
typedef uint8_t Byte;

typedef SInt32 OSStatus;  // 0 is success
typedef SInt16 OSErr;     // older 16-bit status, sign-extended where it meets OSStatus
typedef UInt32 OSType;    // four-character code, big-endian
typedef UInt32 FourCharCode;
typedef unsigned long ItemCount;
typedef unsigned long ByteCount;
typedef char* Ptr;
typedef char** Handle;
typedef long Size;
typedef void* SRefCon;
typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef const unsigned char* ConstStr255Param;
typedef unsigned char* StringPtr;

// A rectangle of four signed 16-bit edges.
struct Rect {
  SInt16 top;
  SInt16 left;
  SInt16 bottom;
  SInt16 right;
};

struct Float32Point {
  Float32 x;
  Float32 y;
};

// Four-character codes: 'aumu' is 0x61756D75. Code may write them as multi-character
// literals (GCC and Clang give them this big-endian value) or through FourCC("aumu").
constexpr OSType FourCC(const char (&code)[5]) {
  return (static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<OSType>(static_cast<unsigned char>(code[3]));
}

// Status values. Those the application relies on keep their classic numbers.
enum : OSStatus {
  noErr = 0,
  paramErr = -50,
  memFullErr = -108,
  ioErr = -36,
  eofErr = -39,
  fnfErr = -43,
  permErr = -54,
  unimpErr = -4,
  nilHandleErr = -109,
  dirNFErr = -120,
  userCanceledErr = -128,
  eventNotHandledErr = -9874,
  eventParameterNotFoundErr = -9870,
  eventInternalErr = -9868,
  errUnknownControl = -30584,
  errDataNotSupported = -30583,
  errDataBrowserItemNotFound = -4971,
  errDataBrowserPropertyNotFound = -4972,
  badDragRefErr = -1850,
  badDragItemErr = -1851,
  badDragFlavorErr = -1852,
  cantGetFlavorErr = -1854,
  invalidComponentID = -3000,
  badComponentInstance = static_cast<OSStatus>(0x80008001),
  badComponentSelector = static_cast<OSStatus>(0x80008002),
  kLSApplicationNotFoundErr = -10814,
  kLSUnknownErr = -10810,
};

// Human-readable text for a status, for error messages ("file not found").
#ifdef __cplusplus
extern "C" {
#endif
TB_API const char* TBStatusDescription(OSStatus status);
#ifdef __cplusplus
}
#endif
