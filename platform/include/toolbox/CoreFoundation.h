// Counted objects: strings, numbers, data blocks, file URLs, arrays and dictionaries, with retain
// and release.
// Every Create or Copy call returns a new reference that the caller releases.
#pragma once

#include "toolbox/CoreTypes.h"
#include "toolbox/Export.h"

typedef const void* CFTypeRef;
typedef const struct TBString* CFStringRef;
typedef const struct TBNumber* CFNumberRef;
typedef const struct TBData* CFDataRef;
typedef const struct TBURL* CFURLRef;
typedef const struct TBAllocator* CFAllocatorRef;
typedef const struct TBArray* CFArrayRef;
typedef struct TBArray* CFMutableArrayRef;
typedef const struct TBDictionary* CFDictionaryRef;
typedef struct TBDictionary* CFMutableDictionaryRef;
typedef CFTypeRef CFPropertyListRef;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef UInt32 CFStringEncoding;
typedef CFIndex CFNumberType;
typedef CFIndex CFComparisonResult;

enum : CFIndex { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 };
enum : CFOptionFlags { kCFCompareCaseInsensitive = 1 };
enum : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100, kCFStringEncodingASCII = 0x0600 };
enum : CFNumberType {
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberIntType = 9,
  kCFNumberDoubleType = 13,
};

#ifdef __cplusplus
extern "C" {
#endif

TB_API extern const CFAllocatorRef kCFAllocatorDefault;  // null: the default allocator

TB_API CFTypeRef CFRetain(CFTypeRef object);  // object must not be null
TB_API void CFRelease(CFTypeRef object);      // object must not be null
TB_API CFIndex CFGetRetainCount(CFTypeRef object);
TB_API CFTypeID CFGetTypeID(CFTypeRef object);
TB_API Boolean CFEqual(CFTypeRef a, CFTypeRef b);

TB_API CFTypeID CFStringGetTypeID(void);
TB_API CFTypeID CFNumberGetTypeID(void);
TB_API CFTypeID CFDataGetTypeID(void);
TB_API CFTypeID CFURLGetTypeID(void);
TB_API CFTypeID CFArrayGetTypeID(void);
TB_API CFTypeID CFDictionaryGetTypeID(void);

// Strings hold Unicode text. Lengths and indexes count UTF-16 code units.
TB_API CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* text, CFStringEncoding encoding);
TB_API CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length,
                                           CFStringEncoding encoding, Boolean externalRepresentation);
TB_API CFIndex CFStringGetLength(CFStringRef string);
TB_API CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Writes zero-terminated text; false when the buffer is too small (nothing useful written then).
TB_API Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// A pointer to the string's UTF-8 text, valid as long as the string lives (never null for UTF-8).
TB_API const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
// Options 0: exact, code unit by code unit; kCFCompareCaseInsensitive: Unicode case folding.
TB_API CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options);
// An immortal string for a literal; used through CFSTR("text"). Retain and release do nothing.
TB_API CFStringRef TBConstantString(const char* utf8Literal);
#define CFSTR(literal) TBConstantString("" literal "")

TB_API CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType type, const void* valuePtr);
TB_API CFNumberType CFNumberGetType(CFNumberRef number);
TB_API Boolean CFNumberIsFloatType(CFNumberRef number);
// True when the value fits the requested type exactly.
TB_API Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr);

TB_API CFDataRef CFDataCreate(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length);
TB_API CFIndex CFDataGetLength(CFDataRef data);
TB_API const UInt8* CFDataGetBytePtr(CFDataRef data);

// Arrays and dictionaries retain what they hold and release it when they go. Dictionary keys are
// strings, compared by value. The callbacks argument is ignored (always "retain the values").
TB_API CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity, const void* callBacks);
TB_API void CFArrayAppendValue(CFMutableArrayRef array, const void* value);  // value must not be null
TB_API CFIndex CFArrayGetCount(CFArrayRef array);
TB_API const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);  // null when out of range

TB_API CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                        const void* keyCallBacks, const void* valueCallBacks);
// Replaces the value of an existing key. key must be a string and value not null (otherwise nothing).
TB_API void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
TB_API const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);  // not retained; null if absent
TB_API CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
// The callback arguments of the Create calls above.
TB_API extern const int kCFTypeArrayCallBacks, kCFTypeDictionaryKeyCallBacks, kCFTypeDictionaryValueCallBacks;

TB_API CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* path, CFIndex length,
                                                        Boolean isDirectory);
TB_API Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                                CFIndex maxLength);
// The last component of the URL's path, without a trailing slash ("song.mid").
TB_API CFStringRef CFURLCopyLastPathComponent(CFURLRef url);
TB_API CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFIndex pathStyle);  // pathStyle 0: POSIX

#ifdef __cplusplus
}
#endif
