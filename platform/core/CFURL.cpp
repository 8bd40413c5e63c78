// File URLs: an absolute path and whether it names a folder.
#include <unistd.h>

#include <cstring>
#include <memory>

#include "core/CoreObjects.h"

namespace {

// With a null buffer getcwd allocates the string itself, so it is released with free. If the
// folder cannot be found, the root stands in.
std::string CurrentFolder() {
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  return cwd ? std::string(cwd.get()) : std::string("/");
}

// File names need not be UTF-8; what is shown of them replaces a bad byte with U+FFFD.
CFStringRef DisplayString(std::string_view bytes) {
  return TBStringCreateWithQString(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace

// Paths are compared as text: "/a/../b" and "/b" differ, as do a file and a folder with the same
// path.
bool TBURL::Equals(const TBObject& other) const {
  const auto& that = static_cast<const TBURL&>(other);
  return path == that.path && isDirectory == that.isDirectory;
}

CFURLRef TBURLCreateWithPath(std::string_view path, bool isDirectory) {
  if (path.empty()) return nullptr;
  // A relative path is fixed to the current folder now, so a later chdir does not affect it.
  // Trailing slashes then go, except the root's: "/tmp/x//" becomes "/tmp/x".
  std::string absolute = path.front() == '/' ? std::string(path) : CurrentFolder() + "/" + std::string(path);
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return new TBURL(std::move(absolute), isDirectory);
}

extern "C" {

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* path, CFIndex length,
                                                 Boolean isDirectory) {
  if (!path || length <= 0) return nullptr;
  const char* text = reinterpret_cast<const char*>(path);
  // The length is only an upper bound: the path ends at an earlier null, and needs none within
  // length.
  return TBURLCreateWithPath(std::string_view(text, strnlen(text, static_cast<size_t>(length))), isDirectory);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxLength) {
  const TBURL* u = TBAsURL(url);
  // The closing null must fit too: "/tmp" needs a maxLength of 5. On failure the buffer is left
  // untouched.
  if (!u || !buffer || maxLength <= 0 || u->path.size() + 1 > static_cast<size_t>(maxLength)) return false;
  std::memcpy(buffer, u->path.c_str(), u->path.size() + 1);
  return true;
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
  const TBURL* u = TBAsURL(url);
  if (!u) return nullptr;
  // The root has nothing after its slash, so the general rule below would give an empty name.
  if (u->path == "/") return DisplayString("/");
  return DisplayString(std::string_view(u->path).substr(u->path.rfind('/') + 1));
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFIndex pathStyle) {
  const TBURL* u = TBAsURL(url);
  if (!u || pathStyle != 0) return nullptr;
  return DisplayString(u->path);
}

}  // extern "C"
