// Replacing a file so that it holds either its old or its new
// contents, never a mix or nothing: a temporary file in the same folder, fsync, rename over the
// old one, fsync the folder.
#pragma once

#include <string>

namespace prefs {

// Makes the folder (and its parents) when missing. False with a reason on any failure, and
// then the old file is untouched and no temporary file is left behind.
bool ReplaceFileAtomically(const std::string& folder, const std::string& file, const std::string& contents,
                           std::string* reason);

}  // namespace prefs
