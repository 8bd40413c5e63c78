// The library's entry point: one instrument component per LV2 instrument found (Lv2World.h).
#include <array>
#include <new>
#include <utility>

#include "Lv2Unit.h"

namespace {

using lv2bridge::Lv2Unit;
using lv2bridge::Lv2World;

// The toolbox's open call does not say which entry it opens, so each entry has an open function
// of its own that knows its plug-in's place in the catalog.
constexpr size_t kMaxPlugins = 1024;

template <size_t I>
void* OpenAt(ComponentInstance) {
  const auto& plugins = Lv2World::Instance().plugins();
  if (I >= plugins.size()) return nullptr;
  return new (std::nothrow) Lv2Unit(plugins[I]);
}

template <size_t... I>
constexpr std::array<void* (*)(ComponentInstance), sizeof...(I)> MakeOpeners(std::index_sequence<I...>) {
  return {&OpenAt<I>...};
}

constexpr auto kOpeners = MakeOpeners(std::make_index_sequence<kMaxPlugins>());

std::vector<KvComponentEntry> gEntries;
KvComponentList gList{KORVANI_COMPONENT_ABI_VERSION, 0, nullptr};

const KvComponentList* BuildList() {
  if (gList.entries) return &gList;
  const auto& plugins = Lv2World::Instance().plugins();
  const size_t count = std::min(plugins.size(), kMaxPlugins);
  gEntries.reserve(count);
  for (size_t i = 0; i < count; ++i)
    gEntries.push_back({kAudioUnitType_MusicDevice, plugins[i].codes.subtype, plugins[i].codes.manufacturer, 0,
                        plugins[i].name.c_str(), kKvAudioUnitInterface, &Lv2Unit::kInterface, kOpeners[i],
                        [](void* self) { delete static_cast<Lv2Unit*>(self); }});
  gList.count = static_cast<uint32_t>(gEntries.size());
  gList.entries = gEntries.empty() ? nullptr : gEntries.data();
  return &gList;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const KvComponentList* KorvaniComponentList(uint32_t hostAbiVersion) {
  if (hostAbiVersion != KORVANI_COMPONENT_ABI_VERSION) return nullptr;
  return BuildList();
}
