/*
 * Turns paths into one absolute form and makes stat and open work on them at any length.
 * AbsolutePath comes first: the folder walk splits at each slash and relies on there being no
 * empty parts. Paths shorter than PATH_MAX go to the kernel in one call; for longer ones the
 * parent folder is opened step by step and the last part is used relative to it. Failures are
 * reported through errno, which is kept across the closing of folders.
 */
#include "files/LongPath.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace files {
namespace {

std::string CurrentFolder() {
  // getcwd with a null buffer allocates one of the needed size, which free releases. If the
  // current folder cannot be named, relative paths start at the root.
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  return cwd ? std::string(cwd.get()) : std::string("/");
}

// Opens the folder that holds the path's last part and returns that part in leaf. For the
// root itself the folder is "/" and leaf is ".".
int OpenParentFolder(const std::string& absolutePath, std::string* leaf) {
  // O_PATH needs no read permission on the folder, only the right to pass through it.
  int folder = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  size_t start = 1;
  *leaf = ".";
  while (start < absolutePath.size()) {
    size_t end = absolutePath.find('/', start);
    if (end == std::string::npos) {
      *leaf = absolutePath.substr(start);
      break;
    }
    const std::string part = absolutePath.substr(start, end - start);
    // The next folder is opened relative to the current one, so the current one is closed only
    // afterwards. For "/a/b/c" this opens "a", then "b", and leaves "c" as leaf.
    int next = openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    close(folder);
    if (next < 0) {
      errno = error;
      return -1;
    }
    folder = next;
    start = end + 1;
  }
  return folder;
}

}  // namespace

std::string AbsolutePath(std::string_view path) {
  std::string joined =
      !path.empty() && path.front() == '/' ? std::string(path) : CurrentFolder() + "/" + std::string(path);
  std::string result;
  size_t start = 0;
  // The bound includes the end itself, so a trailing slash yields one last empty part, which is
  // skipped. From "/home", "a/./b//" becomes "/home/a/b".
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string_view part(joined.data() + start, end - start);
    if (!part.empty() && part != ".") {
      result += '/';
      result += part;
    }
    start = end + 1;
  }
  return result.empty() ? "/" : result;
}

bool StatPath(const std::string& absolutePath, struct stat* info) {
  // PATH_MAX counts the terminating null, so a path of exactly that many bytes already takes the
  // walk.
  if (absolutePath.size() < PATH_MAX) return stat(absolutePath.c_str(), info) == 0;
  std::string leaf;
  int folder = OpenParentFolder(absolutePath, &leaf);
  if (folder < 0) return false;
  const bool found = fstatat(folder, leaf.c_str(), info, 0) == 0;
  const int error = errno;
  close(folder);
  errno = error;
  return found;
}

int OpenPath(const std::string& absolutePath, int flags, mode_t mode) {
  if (absolutePath.size() < PATH_MAX) return open(absolutePath.c_str(), flags | O_CLOEXEC, mode);
  std::string leaf;
  int folder = OpenParentFolder(absolutePath, &leaf);
  if (folder < 0) return -1;
  const int fd = openat(folder, leaf.c_str(), flags | O_CLOEXEC, mode);
  const int error = errno;
  close(folder);
  errno = error;
  return fd;
}

// The result is a view into the argument and must not outlive it. "/a/b.mid" gives "b.mid".
std::string_view LeafName(std::string_view absolutePath) {
  if (absolutePath == "/") return {};
  return absolutePath.substr(absolutePath.rfind('/') + 1);
}

}  // namespace files
