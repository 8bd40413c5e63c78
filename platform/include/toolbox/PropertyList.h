// Property lists (dictionaries, arrays, strings, numbers and data) as JSON text and files:
// dictionaries are JSON objects, arrays arrays, strings strings, integers numbers without a
// point, floats numbers with one, data an object {"data": "<base64>"}. true and false read as
// the integers 1 and 0; null is refused.
#pragma once

#include "toolbox/CoreFoundation.h"
#include "toolbox/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The list's JSON text (UTF-8, indented, ending in a newline) as a new data object, or null when
// the list holds what JSON cannot (a URL, an infinite or NaN float) or is nested too deeply.
TB_API CFDataRef TBPropertyListCreateJSONData(CFPropertyListRef list);
// The property list the JSON text holds (a new reference), or null with the reason (a new
// string, when outReason is not null) for text that is not one.
TB_API CFPropertyListRef TBPropertyListCreateWithJSONData(const UInt8* bytes, CFIndex length, CFStringRef* outReason);

// Reads the JSON property list of the file at path (UTF-8). noErr and the list (a new
// reference) in *outList; fnfErr when there is no such file; ioErr when it cannot be read (no
// permission, a folder in its place); paramErr when its text is not a property list (an empty
// file included). On failure *outReason (may be null) gets a short reason, a new string.
TB_API OSStatus TBPropertyListReadFile(const char* path, CFPropertyListRef* outList, CFStringRef* outReason);
// Replaces the file at path by the list's JSON text atomically (a temporary file beside it,
// fsync, rename, the folder flushed), making the folders on the way. The old file stays whole
// on any failure: ioErr with *outReason (may be null), a new string; paramErr for a list JSON
// cannot hold.
// The file is private (0600, folders made on the way 0700), as preferences and state are.
TB_API OSStatus TBPropertyListWriteFile(CFPropertyListRef list, const char* path, CFStringRef* outReason);
// The same for a file of the user's own work (a saved sound): the file and the folders made on
// the way follow the umask (0666 and 0777 less it), as any file the user makes does.
TB_API OSStatus TBPropertyListWriteUserFile(CFPropertyListRef list, const char* path, CFStringRef* outReason);

#ifdef __cplusplus
}
#endif
