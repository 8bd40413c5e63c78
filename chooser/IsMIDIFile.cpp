/*
 * Judges files in two stages: IsMIDIFile goes by type or extension without opening the file, and
 * ReadMIDIFileHeader looks at the first 12 bytes. A yes from the first says nothing about the
 * contents, so a caller that cares about them asks the second as well.
 */
#include "chooser/IsMIDIFile.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

bool IsMIDIFile(const HFSFlavor* flavor, FSRef* file) {
  FSRef local{};
  if (flavor->fileType == 'Midi') {
    if (file == nullptr) return true;
    if (FSpMakeFSRef(&flavor->fileSpec, &local) != noErr) return false;
    *file = local;
    return true;
  }

  if (FSpMakeFSRef(&flavor->fileSpec, &local) != noErr) return false;
  LSItemInfoRecord info{};
  info.extension = nullptr;
  LSCopyItemInfoForRef(&local, kLSRequestExtension, &info);
  // Null covers both a failed lookup and a file without an extension, since the field was cleared
  // before the call.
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

MIDIFileHeader ReadMIDIFileHeader(const FSRef& file) {
  UInt8 path[4096] = {};
  if (FSRefMakePath(&file, path, sizeof path) != noErr) return MIDIFileHeader::kUnreadable;
  FILE* stream = std::fopen(reinterpret_cast<const char*>(path), "rb");
  if (stream == nullptr) return MIDIFileHeader::kUnreadable;
  char head[12] = {};
  const size_t got = std::fread(head, 1, sizeof head, stream);
  std::fclose(stream);
  // Four bytes settle "MThd", but the RIFF form needs all 12, because its form type sits in bytes
  // 8 to 11.
  const bool midi = (got >= 4 && std::memcmp(head, "MThd", 4) == 0) ||
                    (got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "RMID", 4) == 0);
  return midi ? MIDIFileHeader::kMIDI : MIDIFileHeader::kOther;
}
