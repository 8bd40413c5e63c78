/*
 * The file type decides first; the name's extension is looked up only when the type is not 'Midi'.
 */
#include "chooser/IsMIDIFile.h"

#include <initializer_list>

bool IsMIDIFile(const HFSFlavor* flavor, FSRef* file) {
  FSRef local{};
  if (flavor->fileType == 'Midi') {
    // A typed file is accepted without making its FSRef when nobody asks for one.
    if (file == nullptr) return true;
    if (FSpMakeFSRef(&flavor->fileSpec, &local) != noErr) return false;
    *file = local;
    return true;
  }

  if (FSpMakeFSRef(&flavor->fileSpec, &local) != noErr) return false;
  LSItemInfoRecord info{};
  // Null beforehand, so a failed lookup counts as no extension.
  info.extension = nullptr;
  LSCopyItemInfoForRef(&local, kLSRequestExtension, &info);
  if (info.extension == nullptr) return false;

  bool accepted = false;
  for (CFStringRef known : {CFSTR("mid"), CFSTR("smf"), CFSTR("midi"), CFSTR("rmid")}) {
    if (CFStringCompare(info.extension, known, kCFCompareCaseInsensitive) == kCFCompareEqualTo) {
      accepted = true;
      break;
    }
  }
  if (accepted && file != nullptr) *file = local;
  CFRelease(info.extension);
  return accepted;
}
