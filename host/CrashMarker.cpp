/*
 * Keeps small note files that outlive the program, so that a later start can tell that creating an
 * instrument never finished. Creating writes a note under this process's number and Created
 * removes it; a note whose process is gone is turned by FindHeldBack into the held-back note.
 * Stalled writes that second note directly, and Release removes it. Write and Read share the
 * three-line format, so a change to one needs the other.
 */
#include "host/CrashMarker.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "host/InstrumentMenu.h"

namespace {

// A note is three lines: what it is ("creating", "stalled"), the identity as three numbers, the name.
constexpr size_t kMostNoteBytes = 4096;

// write may take fewer bytes than asked, so the rest is offered again until nothing is left or a
// call fails.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// The notes of creations in folder whose program is gone: "instrument-creating-<pid>" of a
// process that no longer runs (another Korvani creating its instrument now is left alone), and
// "instrument-creating" without a number.
std::vector<std::string> LeftCreations(const std::string& folder) {
  std::vector<std::string> left;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return left;
  const std::string prefix = "instrument-creating";
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    if (name.size() > prefix.size()) {
      if (name[prefix.size()] != '-') continue;
      const long pid = std::strtol(name.c_str() + prefix.size() + 1, nullptr, 10);
      // Signal 0 sends nothing and just tests whether the process exists. ESRCH alone means it is
      // gone; EPERM, for example, means it runs under another user, so its note stays.
      if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    }
    left.push_back(folder + "/" + name);
  }
  closedir(dir);
  return left;
}

}  // namespace

CrashMarker::CrashMarker(const std::string& folder) {
  // With no folder the paths stay empty, which Write, Read and Created each test for before
  // touching a file.
  if (folder.empty()) return;
  mFolder = folder;
  // One per program: two Korvanis starting at once never take each other's note for a crash.
  mCreating = folder + "/instrument-creating-" + std::to_string(getpid());
  mHeldBack = folder + "/instrument-held-back";
}

bool CrashMarker::Write(const std::string& path, const std::string& kind, const ComponentDescription& instrument,
                        const std::string& name) {
  if (path.empty()) return false;
  const std::string folder = path.substr(0, path.rfind('/'));
  // The result is not checked: usually the folder exists already, and if it could not be made, the
  // open below fails.
  mkdir(folder.c_str(), 0700);
  std::ostringstream text;
  text << kind << "\n"
       << instrument.componentType << " " << instrument.componentSubType << " " << instrument.componentManufacturer
       << "\n"
       << name << "\n";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // Flushed before the instrument's code runs: a crash right after must find it on the disk.
  const bool written = WriteAll(fd, text.str()) && fsync(fd) == 0;
  close(fd);
  // Flushing the file does not by itself put its name on the disk; a newly made note also needs
  // its folder flushed. A failure here does not change the result.
  if (written) {
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
      fsync(folderFd);
      close(folderFd);
    }
  }
  return written;
}

std::optional<CrashMarker::HeldBack> CrashMarker::Read(const std::string& path, std::string* kind) {
  if (path.empty()) return std::nullopt;
  // O_NONBLOCK keeps a FIFO of this name from hanging the start; the regular-file test below then
  // leaves its content unread.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string bytes;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    bytes.resize(kMostNoteBytes);
    const ssize_t got = read(fd, bytes.data(), bytes.size());
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  close(fd);
  std::istringstream text(bytes);
  HeldBack held;
  unsigned long type = 0, subtype = 0, manufacturer = 0;
  std::string numbers;
  if (!std::getline(text, *kind) || !std::getline(text, numbers)) return std::nullopt;
  std::istringstream(numbers) >> type >> subtype >> manufacturer;
  std::getline(text, held.name);
  // If the numbers cannot be read, type is still 0 and the note is refused. A missing name line is
  // accepted and leaves the name empty.
  if (type == 0 || (*kind != "creating" && *kind != "stalled")) return std::nullopt;
  held.instrument = {static_cast<OSType>(type), static_cast<OSType>(subtype), static_cast<OSType>(manufacturer), 0, 0};
  held.stalled = *kind == "stalled";
  return held;
}

// Every leftover note is removed, readable or not, but the first readable one in directory order
// becomes the held-back instrument and replaces an earlier one. Without any, the existing
// held-back note is read and left in place, so it counts again at the next start.
std::optional<CrashMarker::HeldBack> CrashMarker::FindHeldBack() {
  std::string kind;
  std::optional<HeldBack> found;
  for (const std::string& note : LeftCreations(mFolder)) {
    // The creation never finished: the program ended in it.
    if (std::optional<HeldBack> left = Read(note, &kind); left && !found) {
      // Written before the creation note is removed, so that a program ending between the two
      // steps still leaves one of them.
      Write(mHeldBack, kind, left->instrument, left->name);
      found = left;
    }
    std::remove(note.c_str());
  }
  return found ? found : Read(mHeldBack, &kind);
}

void CrashMarker::Creating(const ComponentDescription& instrument, const std::string& name) {
  Write(mCreating, "creating", instrument, name);
}

void CrashMarker::Created() {
  if (!mCreating.empty()) std::remove(mCreating.c_str());
}

void CrashMarker::Stalled(const ComponentDescription& instrument, const std::string& name) {
  Write(mHeldBack, "stalled", instrument, name);
}

void CrashMarker::Release(const ComponentDescription& instrument) {
  std::string kind;
  const std::optional<HeldBack> held = Read(mHeldBack, &kind);
  // The note is compared first: releasing one instrument must not free another that is held back.
  if (held && SameInstrument(held->instrument, instrument)) std::remove(mHeldBack.c_str());
}
