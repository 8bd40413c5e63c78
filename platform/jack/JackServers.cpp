#include "jack/JackServers.h"

#include <jack/jack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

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

}  // namespace

bool ValidServerName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/') return false;
  return true;
}

std::vector<std::string> ServersInSocketTable(const std::string& table, unsigned uid) {
  std::vector<std::string> names;
  const std::string suffix = "_" + std::to_string(uid) + "_0";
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
    if (path.rfind(kSocketPrefix, 0) != 0 || path.size() <= std::string(kSocketPrefix).size() + suffix.size()) continue;
    if (path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    std::string name = path.substr(std::string(kSocketPrefix).size());
    name.resize(name.size() - suffix.size());
    if (ValidServerName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> RunningServers() {
  // PipeWire's JACK (pw-jack) reaches its own graph only, never a jackd server (a client opened
  // under a server's name is refused): no server is offered there.
  static const bool pipewire = std::strstr(jack_get_version_string(), "PipeWire") != nullptr;
  if (pipewire) return {};
  std::vector<std::string> names = ServersInSocketTable(ReadAll("/proc/net/unix"), getuid());
  // A server going down may still listen on a socket it has already removed.
  const uid_t uid = getuid();
  std::erase_if(names, [uid](const std::string& name) {
    struct stat info;
    const std::string path = kSocketPrefix + name + "_" + std::to_string(uid) + "_0";
    return stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode);
  });
  return names;
}

}  // namespace tb::jack
