// File references. An FSRef or FSSpec names one file of any path length and any UTF-8 name;
// the records keep their classic sizes (80 and 70 bytes) and refer to the toolbox's own table.
#pragma once

#include "toolbox/CoreFoundation.h"
#include "toolbox/Export.h"

struct FSRef {
  UInt8 hidden[80];
};

#pragma pack(push, 2)
struct FSSpec {
  SInt16 vRefNum;
  SInt32 parID;
  Str63 name;  // length-prefixed; shows as much of the file name as fits
};
#pragma pack(pop)
static_assert(sizeof(FSSpec) == 70, "FSSpec keeps its classic size");

struct HFSUniStr255 {
  UInt16 length;
  UInt16 unicode[255];
};
struct FSCatalogInfo;
typedef UInt32 FSCatalogInfoBitmap;
typedef UInt32 LSRequestedInfo;
typedef UInt32 LSItemInfoFlags;

enum : FSCatalogInfoBitmap { kFSCatInfoNone = 0 };
enum : LSRequestedInfo { kLSRequestExtension = 1, kLSRequestTypeCreator = 2 };

struct LSItemInfoRecord {
  LSItemInfoFlags flags;
  OSType filetype;
  OSType creator;
  CFStringRef extension;  // without the dot; a new string the caller releases, or null
};

#ifdef __cplusplus
extern "C" {
#endif

// fnfErr when the file does not exist.
// Why the path cannot be read as a file, in words ("there is no such file", "it is a FIFO, not a
// file", "it is a device, not a file", "a folder is in its place", "it may not be read
// (permission denied)"); null when it is a regular file that may be read. A new reference.
TB_API CFStringRef TBCopyFileProblemDescription(const char* path);
TB_API OSStatus FSPathMakeRef(const UInt8* path, FSRef* outRef, Boolean* outIsDirectory);
// Writes the zero-terminated path; a status when it does not fit.
TB_API OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);
TB_API OSErr FSpMakeFSRef(const FSSpec* spec, FSRef* outRef);
TB_API OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                              HFSUniStr255* outName, FSSpec* outSpec, FSRef* outParent);
TB_API OSStatus FSMakeFSSpecFromPath(const UInt8* path, FSSpec* outSpec);
// kLSRequestExtension: the extension without the dot, null when the name has none.
// kLSRequestTypeCreator: filetype 'Midi' for files that the shared MIME database recognises
// as MIDI (by content or name), else 0.
TB_API OSStatus LSCopyItemInfoForRef(const FSRef* ref, LSRequestedInfo which, LSItemInfoRecord* outInfo);
TB_API CFURLRef CFURLCreateFromFSRef(CFAllocatorRef alloc, const FSRef* ref);
TB_API Boolean CFURLGetFSRef(CFURLRef url, FSRef* outRef);

#ifdef __cplusplus
}
#endif
