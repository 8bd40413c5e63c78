/*
 * Decides whether one backend may be used by walking the comma list item by item, trimming spaces
 * around each and comparing whole names with case respected; the environment is read again on
 * every call.
 */
#include "hardware/AudioBackends.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace tb::hardware {

bool AudioBackendEnabled(const char* name) {
  const char* list = getenv("KORVANI_AUDIO_BACKENDS");
  if (!list || !*list) return true;
  std::string all(list);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (item == name) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace tb::hardware
