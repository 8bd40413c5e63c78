#include "host/SingleInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kGreeting[] = "korvani-open";
constexpr char kAnswer[] = "ok\n";
// A hand-over is a few paths; anything longer is not one.
constexpr size_t kMaxMessage = 1 << 20;
// How long the running program waits for a connected sender to finish.
constexpr int kReadMilliseconds = 2000;

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// FNV-1a: a short stable name for a long key.
uint64_t Hash(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

bool SameUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

// Waits until fd is readable or the time is up; false on time-out or error.
bool WaitReadable(int fd, int milliseconds) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Reads until the other side closes, within the time; false when it took too long or sent too much.
bool ReadAll(int fd, std::string* data, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(fd, static_cast<int>(left.count()))) return false;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    data->append(buffer, static_cast<size_t>(got));
    if (data->size() > kMaxMessage) return false;
  }
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t wrote = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// The paths of a message, or false when it is not a hand-over.
bool ParseMessage(const std::string& data, std::vector<std::string>* paths) {
  const std::string greeting(kGreeting, sizeof kGreeting);  // with its NUL
  if (data.compare(0, greeting.size(), greeting) != 0) return false;
  size_t start = greeting.size();
  while (start < data.size()) {
    const size_t end = data.find('\0', start);
    if (end == std::string::npos) return false;  // cut off
    if (end > start) paths->push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

}  // namespace

SingleInstance::SingleInstance(const std::string& key) {
  mAddress.sun_family = AF_UNIX;
  const std::string name = "korvani-" + Hex(Hash(key));
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  struct stat folder {};
  // The runtime folder counts only when it is the user's own and closed to others.
  if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &folder) == 0 && S_ISDIR(folder.st_mode) &&
      folder.st_uid == geteuid() && (folder.st_mode & 077) == 0) {
    mPath = std::string(runtime) + "/" + name + ".socket";
  }
  if (!mPath.empty() && mPath.size() < sizeof mAddress.sun_path) {
    std::memcpy(mAddress.sun_path, mPath.c_str(), mPath.size() + 1);
    mAddressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + mPath.size() + 1);
    return;
  }
  // The abstract namespace: a leading NUL, then the name with the user in it.
  mPath.clear();
  const std::string abstract = name + "-" + std::to_string(geteuid());
  std::memcpy(mAddress.sun_path + 1, abstract.c_str(), abstract.size());
  mAddressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
}

SingleInstance::~SingleInstance() {
  if (mListener < 0) return;
  close(mListener);
  if (!mPath.empty()) unlink(mPath.c_str());
}

std::string SingleInstance::KeyFor(const std::string& jackName) {
  std::string folder;
  if (const char* config = getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    folder = config;
  } else if (const char* home = getenv("HOME"); home != nullptr) {
    folder = std::string(home) + "/.config";
  }
  if (char* resolved = realpath(folder.c_str(), nullptr)) {
    folder = resolved;
    free(resolved);
  }
  return folder + "/korvani\n" + (jackName.empty() ? std::string("korvani") : jackName);
}

std::string SingleInstance::Describe() const {
  if (!mPath.empty()) return mPath;
  return "@" + std::string(mAddress.sun_path + 1, mAddressLength - offsetof(sockaddr_un, sun_path) - 1);
}

int SingleInstance::Connect() const {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&mAddress), mAddressLength);
  } while (result < 0 && errno == EINTR);
  // Someone else's socket in its place is no instance of ours.
  if (result < 0 || !SameUser(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

SingleInstance::HandOver SingleInstance::Give(const std::vector<std::string>& paths, double seconds) const {
  const int fd = Connect();
  if (fd < 0) return HandOver::kNone;
  std::string message(kGreeting, sizeof kGreeting);
  for (const std::string& path : paths) message += path + '\0';
  std::string answer;
  const bool sent = WriteAll(fd, message) && shutdown(fd, SHUT_WR) == 0;
  const bool answered = sent && ReadAll(fd, &answer, static_cast<int>(seconds * 1000)) && answer == kAnswer;
  close(fd);
  return answered ? HandOver::kTaken : HandOver::kNoAnswer;
}

bool SingleInstance::AnotherRuns() const {
  const int fd = Connect();
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool SingleInstance::Bind() {
  mListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (mListener < 0) return false;
  if (bind(mListener, reinterpret_cast<const sockaddr*>(&mAddress), mAddressLength) == 0 && listen(mListener, 8) == 0)
    return true;
  const int error = errno;
  close(mListener);
  mListener = -1;
  errno = error;
  return false;
}

bool SingleInstance::Listen() {
  if (mListener >= 0) return true;
  if (Bind()) return true;
  if (errno != EADDRINUSE || mPath.empty()) return false;
  // A socket file that nobody answers on was left by a program that ended without removing it.
  if (AnotherRuns()) return false;
  struct stat left {};
  if (lstat(mPath.c_str(), &left) == 0 && S_ISSOCK(left.st_mode) && left.st_uid == geteuid()) unlink(mPath.c_str());
  return Bind();
}

void SingleInstance::Accept(const std::function<void(const std::vector<std::string>&)>& received) {
  if (mListener < 0) return;
  for (;;) {
    const int fd = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // none waiting (EAGAIN), or the listener failed
    }
    std::string data;
    std::vector<std::string> paths;
    const bool handOver =
        SameUser(fd) && ReadAll(fd, &data, kReadMilliseconds) && !data.empty() && ParseMessage(data, &paths);
    if (handOver) WriteAll(fd, kAnswer);
    close(fd);
    if (handOver) received(paths);
  }
}
