/*
 * Keeps a process-wide map from object address to handle kind, guarded by one mutex, so a handle
 * can be checked without being dereferenced.
 */
#include "music/MusicRegistry.h"

#include <mutex>
#include <unordered_map>

namespace tb::music {
namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<const void*, HandleKind>& Live() {
  static std::unordered_map<const void*, HandleKind> live;
  return live;
}

}  // namespace

void Registry::Add(const void* object, HandleKind kind) {
  std::lock_guard guard(Lock());
  Live()[object] = kind;
}

void Registry::Remove(const void* object) {
  std::lock_guard guard(Lock());
  Live().erase(object);
}

bool Registry::Contains(const void* object, HandleKind kind) {
  if (object == nullptr) return false;
  std::lock_guard guard(Lock());
  auto it = Live().find(object);
  // The kind must match too: a live track's address passed as a player is refused.
  return it != Live().end() && it->second == kind;
}

}  // namespace tb::music
