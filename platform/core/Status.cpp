/*
 * Maps a status code to a fixed English phrase; a code without a case of its own gets "error", not
 * null. The strings are literals, so callers must not free them.
 */
#include "toolbox/CoreTypes.h"

extern "C" const char* TBStatusDescription(OSStatus status) {
  switch (status) {
    case noErr: return "no error";
    case paramErr: return "invalid argument";
    case memFullErr: return "out of memory";
    case ioErr: return "input/output error";
    case eofErr: return "unexpected end of file";
    case fnfErr: return "file not found";
    case permErr: return "permission denied";
    case eventNotHandledErr: return "event not handled";
    case badComponentInstance: return "the unit is no longer available";
    default: return "error";
  }
}
