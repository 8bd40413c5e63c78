/*
 * Opens a path, checks on the open descriptor what it is, and copies its bytes into memory up to a
 * limit. ReadBoundedFile reports through its result: Failure builds the unsuccessful ones, and
 * only a read that reached the end of the file is marked Read. The word functions supply
 * fragments, without capital or full stop, that are put together into the reason.
 */
#include "core/BoundedRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tb::core {

namespace {

int OpenPlain(const std::string& path, int flags) { return open(path.c_str(), flags); }

// Closes the descriptor on each return that follows a successful open.
struct FdCloser {
  int fd;
  ~FdCloser() { close(fd); }
};

// The contents stay empty, so bytes read before a failure are not handed out.
BoundedRead Failure(ReadOutcome outcome, std::string reason, int error = 0) {
  BoundedRead result;
  result.outcome = outcome;
  result.reason = std::move(reason);
  result.error = error;
  return result;
}

}  // namespace

std::string NotAFileWords(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string FileErrorWords(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "there is no such file";
    case EACCES:
    case EPERM:
      return "it may not be read (permission denied)";
    case EROFS:
      return "the file system is read-only";
    case EISDIR:
      return "it is a folder, not a file";
    case ELOOP:
      return "its symbolic links go round in a loop";
    case ENAMETOOLONG:
      return "its name is too long";
    case ENOSPC:
      return "the disk is full";
    case EDQUOT:
      return "the disk quota is used up";
    default:
      return std::strerror(error);
  }
}

// A larger unit is used only when it divides the size exactly, so nothing is rounded: 2048 gives
// "2 kB", 1536 gives "1536 bytes".
std::string SizeWords(size_t bytes) {
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " kB";
  return std::to_string(bytes) + " bytes";
}

BoundedRead ReadBoundedFile(const std::string& path, size_t limit, const char* kind,
                            int (*openAt)(const std::string&, int)) {
  const int fd = (openAt != nullptr ? openAt : OpenPlain)(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Kept at once, because later library calls may change errno.
    const int error = errno;
    const bool missing = error == ENOENT || error == ENOTDIR;
    return Failure(missing ? ReadOutcome::Missing : ReadOutcome::Failed, FileErrorWords(error), error);
  }
  const FdCloser closer{fd};
  struct stat info {};
  // Asking the descriptor, not the path, means the file checked is the one read, even if the path
  // is replaced meanwhile.
  if (fstat(fd, &info) != 0) return Failure(ReadOutcome::Failed, FileErrorWords(errno), errno);
  if (S_ISDIR(info.st_mode)) return Failure(ReadOutcome::Refused, "a folder is in its place");
  if (!S_ISREG(info.st_mode))
    return Failure(ReadOutcome::Refused, "it is " + NotAFileWords(info.st_mode) + ", not a file");
  const std::string tooLarge = "it is larger than " + SizeWords(limit) + ", the most " + kind + " may be";
  // Refused before memory is reserved for it; a file of exactly limit bytes passes.
  if (static_cast<unsigned long long>(info.st_size) > limit) return Failure(ReadOutcome::Refused, tooLarge);
  BoundedRead result;
  result.contents.reserve(static_cast<size_t>(info.st_size));
  // Read to the end, not to the size: a file that grows while it is read is still bounded.
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failure(ReadOutcome::Failed, FileErrorWords(errno), errno);
    if (got == 0) break;
    // Tested before appending, so contents never exceeds limit. With a limit of 100, a file that
    // had 90 bytes at fstat and has grown to 120 is refused here.
    if (result.contents.size() + static_cast<size_t>(got) > limit) return Failure(ReadOutcome::Refused, tooLarge);
    result.contents.append(buffer, static_cast<size_t>(got));
  }
  result.outcome = ReadOutcome::Read;
  return result;
}

}  // namespace tb::core
