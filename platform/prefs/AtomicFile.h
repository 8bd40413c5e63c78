// Replacing a file so that it holds either its old or its new
// contents, never a mix or nothing: a temporary file in the same folder, fsync, rename over the
// old one, fsync the folder.
#pragma once

#include <string>

namespace prefs {

// Who may read the file written: the user alone (0600, folders made 0700: preferences and
// state), or whom the umask lets, as for any file the user makes (0666 and 0777 less the
// umask: the user's own work, such as saved sounds).
enum class FileAccess { kPrivate, kUmask };

// Makes the folder (and its parents) when missing. False with a reason on any failure, and
// then the old file is untouched and no temporary file is left behind.
bool ReplaceFileAtomically(const std::string& folder, const std::string& file, const std::string& contents,
                           std::string* reason, FileAccess access = FileAccess::kPrivate);

}  // namespace prefs
