// Feeds arbitrary bytes to the preferences file reader. Whatever it accepts must give values
// without fault and survive a rewrite unchanged.
#include <cstdlib>

#include "prefs/PreferencesFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reason;
  std::optional<prefs::Document> document =
      prefs::ParseDocument(std::string_view(reinterpret_cast<const char*>(data), size), &reason);
  if (!document) {
    if (reason.empty()) abort();  // a refusal always says why
    return 0;
  }
  for (const auto& [key, value] : document->items()) {
    if (CFTypeRef offered = prefs::ValueFromJson(value)) {
      // An offered value goes back to the same JSON, except data whose base64 was not canonical.
      std::optional<nlohmann::json> back = prefs::JsonFromValue(offered);
      if (!back || (CFGetTypeID(offered) != CFDataGetTypeID() && *back != value)) abort();
      CFRelease(offered);
    }
    prefs::IntegerFromJson(value);
  }
  std::optional<prefs::Document> reread = prefs::ParseDocument(prefs::SerializeDocument(*document), &reason);
  if (!reread || *reread != *document) abort();
  return 0;
}
