// The one reader of the backend lists in the environment.
#include "core/BackendList.h"

#include <cstdlib>
#include <string>

namespace tb::core {

// Splits the list at commas, treating the final NUL as one more comma so that the last name is
// compared too.
bool BackendEnabled(const char* variable, const char* name) {
  const char* list = std::getenv(variable);
  if (!list || !*list) return true;
  const std::string wanted(name);
  std::string item;
  for (const char* p = list;; ++p) {
    if (*p == ',' || *p == '\0') {
      item.erase(0, item.find_first_not_of(" \t"));
      // In a blank item npos + 1 wraps to 0, a valid position.
      item.erase(item.find_last_not_of(" \t") + 1);
      if (item == wanted) return true;
      if (*p == '\0') return false;
      item.clear();
    } else {
      item += *p;
    }
  }
}

}  // namespace tb::core
