#include "jack/JackServers.h"

#include <jack/jack.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>

#include "core/BackendList.h"
#include "toolbox/TerminalText.h"

namespace tb::jack {
namespace {

// Where JACK 2 puts a server's sockets on Linux, and the kernel's flag of a listening socket.
constexpr const char* kSocketPrefix = "/dev/shm/jack_";
constexpr unsigned long kListening = 0x10000;  // __SO_ACCEPTCON

std::string ReadAll(const char* path) {
  std::string text;
  FILE* file = std::fopen(path, "r");
  if (!file) return text;
  char buffer[16384];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// The refusals that only mean no server runs there: nothing to tell.
constexpr const char* kNotThere = "it is not there";
constexpr const char* kNotListening = "no server listens on it";

// The paths of the listening sockets in the listening text of /proc/net/unix.
std::vector<std::string> ListeningPaths(const std::string& table) {
  std::vector<std::string> paths;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    // "Num: RefCount Protocol Flags Type St Inode Path", the path (which may hold spaces) last.
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode;
    if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode)) continue;
    if ((std::strtoul(flags.c_str(), nullptr, 16) & kListening) == 0) continue;
    std::string path;
    std::getline(fields, path);
    if (!path.empty() && path[0] == ' ') path.erase(0, 1);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

std::string SocketPath(const std::string& name, uid_t uid) {
  return kSocketPrefix + name + "_" + std::to_string(uid) + "_0";
}

bool PipeWireJack() {
  static const bool pipewire = std::strstr(jack_get_version_string(), "PipeWire") != nullptr;
  return pipewire;
}

// Each refused socket is named once in the process's life.
void NameRefusedOnce(const std::string& path, const std::string& why) {
  static std::mutex mutex;
  static std::set<std::string> named;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!named.insert(path).second) return;
  }
  fprintf(stderr, "korvani: not using the JACK server socket %s: %s\n", TBTerminalText(path).c_str(),
          TBTerminalText(why).c_str());
}

// The user id of the process listening on the socket at path, read over a connection closed at
// once; -1 when none could be made.
long ListenerUid(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  long uid = -1;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0)
    uid = credentials.uid;
  close(fd);
  return uid;
}

}  // namespace

std::string SocketRefusal(const std::string& path, unsigned uid, const std::string& table) {
  struct stat file;
  if (lstat(path.c_str(), &file) != 0) return kNotThere;
  if (!S_ISSOCK(file.st_mode)) return S_ISLNK(file.st_mode) ? "it is a symbolic link" : "it is not a socket";
  if (file.st_uid != uid) return "it belongs to another user (uid " + std::to_string(file.st_uid) + ")";
  const std::string folder = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
  struct stat holder;
  if (lstat(folder.c_str(), &holder) != 0 || !S_ISDIR(holder.st_mode)) return "its folder is not a folder";
  if (holder.st_uid != uid && holder.st_uid != 0) return "its folder belongs to another user";
  if ((holder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (holder.st_mode & S_ISVTX) == 0)
    return "others may replace it (its folder is writable by others and not sticky)";
  const std::vector<std::string> listening = ListeningPaths(table);
  if (std::find(listening.begin(), listening.end(), path) == listening.end()) return kNotListening;
  return {};
}

bool ValidServerName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/') return false;
  return true;
}

std::vector<std::string> ServersInSocketTable(const std::string& table, unsigned uid) {
  std::vector<std::string> names;
  const std::string prefix = kSocketPrefix;
  const std::string suffix = "_" + std::to_string(uid) + "_0";
  for (const std::string& path : ListeningPaths(table)) {
    if (path.rfind(prefix, 0) != 0 || path.size() <= prefix.size() + suffix.size()) continue;
    if (path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    std::string name = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (ValidServerName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> RunningServers() {
  // PipeWire's JACK (pw-jack) reaches its own graph only, never a jackd server (a client opened
  // under a server's name is refused): no server is offered there.
  if (PipeWireJack()) return {};
  const std::string table = ReadAll("/proc/net/unix");
  const uid_t uid = getuid();
  std::vector<std::string> names = ServersInSocketTable(table, uid);
  // A server going down may still listen on a socket it has already removed; a socket someone
  // else planted under the user's name is named once and left alone.
  std::erase_if(names, [&](const std::string& name) {
    const std::string path = SocketPath(name, uid);
    const std::string why = SocketRefusal(path, uid, table);
    if (!why.empty() && why != kNotThere) NameRefusedOnce(path, why);
    return !why.empty();
  });
  return names;
}

bool ServerTrusted(const std::string& server) {
  if (PipeWireJack()) return true;
  std::string name = server.empty() ? tb::core::JackDefaultServer() : server;
  if (name.empty()) name = "default";
  if (!ValidServerName(name)) return false;  // no path of a server's socket
  const uid_t uid = getuid();
  const std::string path = SocketPath(name, uid);
  const std::string why = SocketRefusal(path, uid, ReadAll("/proc/net/unix"));
  if (why == kNotThere || why == kNotListening) return false;  // no server runs there
  if (!why.empty()) {
    NameRefusedOnce(path, why);
    return false;
  }
  const long listener = ListenerUid(path);
  if (listener == static_cast<long>(uid)) return true;
  if (listener >= 0)
    NameRefusedOnce(path, "the server listening on it runs as another user (uid " + std::to_string(listener) + ")");
  return false;
}

}  // namespace tb::jack
