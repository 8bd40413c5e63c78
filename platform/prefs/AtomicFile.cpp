#include "prefs/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace prefs {
namespace {

bool Fail(const std::string& what, std::string* reason) {
  *reason = what + ": " + std::strerror(errno);
  return false;
}

// The process's umask, read without changing it (umask() would, for every thread at once).
mode_t CurrentUmask() {
  std::string status;
  if (const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
      if (n > 0) status.append(buffer, static_cast<size_t>(n));
    close(fd);
  }
  if (const size_t at = status.find("\nUmask:"); at != std::string::npos)
    return static_cast<mode_t>(std::strtoul(status.c_str() + at + 8, nullptr, 8)) & 0777;
  return 077;  // unknown: as private as can be
}

// Makes each missing folder on the way; only the last one's state decides.
bool MakeFolders(const std::string& folder, mode_t mode) {
  int mkdirError = 0;
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    // The first folder that cannot be made is the cause; the ones below it then fail too.
    if (mkdir(folder.substr(0, slash).c_str(), mode) != 0 && errno != EEXIST && mkdirError == 0) mkdirError = errno;
    if (slash == std::string::npos) break;
  }
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) {
    errno = mkdirError ? mkdirError : errno;
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// write may take only part of the data, so the loop goes on from what is done. A zero return sets
// no errno, hence EIO.
bool WriteAll(int fd, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& folder, const std::string& file, const std::string& contents,
                           std::string* reason, FileAccess access) {
  const bool umasked = access == FileAccess::kUmask;
  if (!MakeFolders(folder, umasked ? 0777 : 0700)) return Fail("cannot make the folder " + folder, reason);
  std::string temporary = file + ".tmp-XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Fail("cannot create a file in " + folder, reason);
  auto abandon = [&](const std::string& what) {
    const int error = errno;
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    errno = error;
    return Fail(what, reason);
  };
  // mkostemp made the file 0600.
  if (umasked && fchmod(fd, 0666 & ~CurrentUmask()) != 0) return abandon("cannot set the permissions of " + temporary);
  if (!WriteAll(fd, contents)) return abandon("cannot write " + temporary);
  if (fsync(fd) != 0) return abandon("cannot flush " + temporary);
  const int closed = close(fd);
  fd = -1;
  if (closed != 0) return abandon("cannot write " + temporary);
  if (rename(temporary.c_str(), file.c_str()) != 0) return abandon("cannot replace " + file);
  // The rename itself is only durable once the folder is flushed.
  int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return Fail("cannot open the folder " + folder, reason);
  const bool flushed = fsync(folderFd) == 0;
  const int error = errno;
  close(folderFd);
  errno = error;
  if (!flushed) return Fail("cannot flush the folder " + folder, reason);
  return true;
}

}  // namespace prefs
