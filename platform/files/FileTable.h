// The process-wide table behind FSRef and FSSpec records: each absolute path gets one id for
// the life of the process. A record carries a tag of this process and the id, so that a zeroed
// record, or one from another process, names no file.
#pragma once

#include <optional>
#include <string>

#include "toolbox/Files.h"

namespace files {

// The id of an absolute path, the same for every call with that path.
UInt64 InternPath(const std::string& absolutePath);

void MakeRef(UInt64 id, FSRef* outRef);
bool MakeSpec(UInt64 id, FSSpec* outSpec);  // false when the id has no place in an FSSpec

// The path a record names, or nothing when the record is not one of this process's.
std::optional<std::string> PathOfRef(const FSRef* ref);
std::optional<std::string> PathOfSpec(const FSSpec* spec);

}  // namespace files
