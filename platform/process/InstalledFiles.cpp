// Where the program's own files are, found from the running executable.
#include "process/InstalledFiles.h"

#include <unistd.h>

#include <filesystem>

namespace tb::process {

std::string ExecutablePath() {
  char path[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

std::string ExecutableFolder() {
  const std::string path = ExecutablePath();
  return path.empty() ? path : std::filesystem::path(path).parent_path().string();
}

std::string InstalledPath(const std::string& relative) {
  const std::string folder = ExecutableFolder();
  if (folder.empty()) return {};
  // With the program at /opt/k/bin/korvani, "share/icons" gives /opt/k/bin/../share/icons and then
  // /opt/k/share/icons. Only the text is worked on, so the target need not exist.
  std::string normal = (std::filesystem::path(folder) / ".." / relative).lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace tb::process
