// File system calls on absolute paths of any length. The kernel refuses a path of PATH_MAX
// bytes or more in one call, so longer paths are walked one folder at a time with openat.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace files {

// The path made absolute (a relative one from the current folder), with "." parts and
// repeated or trailing slashes removed. ".." is kept: it means what the file system says.
std::string AbsolutePath(std::string_view path);

// stat(2) on an absolute path of any length; false with errno set on failure.
bool StatPath(const std::string& absolutePath, struct stat* info);

// open(2) on an absolute path of any length; -1 with errno set on failure.
int OpenPath(const std::string& absolutePath, int flags, mode_t mode = 0);

// The last part of an absolute path ("" for the root).
std::string_view LeafName(std::string_view absolutePath);

}  // namespace files
