// The one reader of the backend lists and the JACK server names in the environment.
#include "core/BackendList.h"

#include <cstdlib>
#include <string>

namespace tb::core {

// The loop also visits the closing null, so the last item is compared like the others before the
// answer is false. " jack , alsa" is compared as "jack", then "alsa".
bool BackendEnabled(const char* variable, const char* name) {
  const char* list = std::getenv(variable);
  if (!list || !*list) return true;
  const std::string wanted(name);
  std::string item;
  for (const char* p = list;; ++p) {
    if (*p == ',' || *p == '\0') {
      // For an item of blanks alone this erases everything; the next line then computes npos + 1,
      // which wraps to 0, a valid place to erase from in an empty string.
      item.erase(0, item.find_first_not_of(" \t"));
      item.erase(item.find_last_not_of(" \t") + 1);
      if (item == wanted) return true;
      if (*p == '\0') return false;
      item.clear();
    } else {
      item += *p;
    }
  }
}

std::string JackDefaultServer() {
  const char* server = std::getenv("JACK_DEFAULT_SERVER");
  return server && *server ? server : "";
}

bool JackServerOffered(const std::string& name) {
  const char* offered = std::getenv("KORVANI_JACK_SERVERS");
  if (!offered) return true;
  for (std::string list = offered; !list.empty();) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == name) return true;
    // After the last item the rest becomes empty, which ends the loop.
    list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
  }
  return false;
}

}  // namespace tb::core
