// Feeds arbitrary stored preferences to the LV2 bridge's state reader, as the host hands a
// stored sound back to a bridged plug-in. Whatever it reads must be what the plug-in may take
// (text ends in NUL, numbers have their atom's size), and written again it reads back the same.
#include <cstdlib>

#include "Lv2StateDictionary.h"
#include "prefs/PreferencesFile.h"

namespace {

using lv2bridge::StateContent;
using lv2bridge::StateProperty;
using lv2bridge::StateReader;

void Check(const StateProperty& p) {
  if (!lv2bridge::Storable(p.type, p.value.data(), p.value.size(), p.flags | LV2_STATE_IS_POD)) abort();
}

void Read(CFTypeRef value, const nlohmann::json& json) {
  StateReader reader;
  std::string why;
  if (!reader.Open(value, &why)) {
    if (why.empty()) abort();
    return;
  }
  StateContent content;
  content.plugin = reader.plugin();
  content.preset = reader.preset();
  if (json.contains("ports") && json["ports"].is_object())
    for (const auto& [symbol, v] : json["ports"].items()) {
      float f;
      if (reader.Port(symbol, &f)) content.ports[symbol] = f;
    }
  if (json.contains("properties") && json["properties"].is_object())
    for (const auto& [key, v] : json["properties"].items()) {
      StateProperty p;
      if (!reader.Property(key, &p)) continue;
      Check(p);
      content.properties[key] = p;
    }
  // Written again, the same state reads back.
  CFDictionaryRef again = lv2bridge::CopyStateDictionary(content);
  StateReader second;
  if (!second.Open(again, &why) || second.plugin() != content.plugin || second.preset() != content.preset) abort();
  for (const auto& [symbol, f] : content.ports) {
    float g;
    if (!second.Port(symbol, &g) || (g != f && !(g != g && f != f))) abort();
  }
  for (const auto& [key, p] : content.properties) {
    StateProperty q;
    if (!second.Property(key, &q) || q.type != p.type) abort();
    // Text stops at its first NUL; everything else is kept byte for byte.
    if (q.value != p.value && std::string(reinterpret_cast<const char*>(q.value.data())) !=
                                  std::string(reinterpret_cast<const char*>(p.value.data())))
      abort();
  }
  CFRelease(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reason;
  std::optional<prefs::Document> document =
      prefs::ParseDocument(std::string_view(reinterpret_cast<const char*>(data), size), &reason);
  if (!document) return 0;
  for (const auto& [key, value] : document->items()) {
    if (CFTypeRef offered = prefs::ValueFromJson(value)) {
      Read(offered, value);
      CFRelease(offered);
    }
  }
  return 0;
}
