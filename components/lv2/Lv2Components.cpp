// The library's entry point: one instrument component per LV2 instrument found (Lv2World.h).
#include <array>
#include <new>
#include <utility>

#include "Lv2UiView.h"
#include "Lv2Unit.h"
#include "toolbox/InstrumentAdapter.h"

namespace {

using lv2bridge::Lv2Unit;
using lv2bridge::Lv2World;

// The toolbox's open call does not say which entry it opens, so each entry has an open function
// of its own that knows its plug-in's place in the catalog.
constexpr size_t kMaxPlugins = 1024;

template <size_t I>
void* OpenAt(ComponentInstance instance) {
  const auto& plugins = Lv2World::Instance().plugins();
  if (I >= plugins.size()) return nullptr;
  return TBInstrumentAdapter::Open(new (std::nothrow) Lv2Unit(plugins[I]), instance);
}

template <size_t I>
void* OpenViewAt(ComponentInstance) {
  const auto& plugins = Lv2World::Instance().plugins();
  if (I >= plugins.size()) return nullptr;
  return new (std::nothrow) lv2bridge::Lv2UiView(plugins[I]);
}

template <size_t... I>
constexpr std::array<void* (*)(ComponentInstance), sizeof...(I)> MakeOpeners(std::index_sequence<I...>) {
  return {&OpenAt<I>...};
}
template <size_t... I>
constexpr std::array<void* (*)(ComponentInstance), sizeof...(I)> MakeViewOpeners(std::index_sequence<I...>) {
  return {&OpenViewAt<I>...};
}

constexpr auto kOpeners = MakeOpeners(std::make_index_sequence<kMaxPlugins>());
constexpr auto kViewOpeners = MakeViewOpeners(std::make_index_sequence<kMaxPlugins>());
std::vector<std::string> gViewNames;

std::vector<KvComponentEntry> gEntries;
KvComponentList gList{KORVANI_COMPONENT_ABI_VERSION, 0, nullptr};

const KvComponentList* BuildList() {
  if (gList.entries) return &gList;
  const auto& plugins = Lv2World::Instance().plugins();
  const size_t count = std::min(plugins.size(), kMaxPlugins);
  gEntries.reserve(2 * count);
  gViewNames.reserve(count);
  for (size_t i = 0; i < count; ++i)
    gEntries.push_back({kAudioUnitType_MusicDevice, plugins[i].codes.subtype, plugins[i].codes.manufacturer, 0,
                        plugins[i].name.c_str(), kKvAudioUnitInterface, &TBInstrumentAdapter::kInterface, kOpeners[i],
                        &TBInstrumentAdapter::Close});
  // Each plug-in with an X11 user interface has its editor view, under the plug-in's own codes.
  for (size_t i = 0; i < count; ++i) {
    if (plugins[i].uiUri.empty()) continue;
    gViewNames.push_back(plugins[i].name + " (its own editor)");
    gEntries.push_back({kAudioUnitCarbonViewComponentType, plugins[i].codes.subtype, plugins[i].codes.manufacturer, 0,
                        gViewNames.back().c_str(), kKvViewInterface, &lv2bridge::Lv2UiView::kInterface, kViewOpeners[i],
                        [](void* self) { delete static_cast<lv2bridge::Lv2UiView*>(self); }});
  }
  gList.count = static_cast<uint32_t>(gEntries.size());
  gList.entries = gEntries.empty() ? nullptr : gEntries.data();
  return &gList;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const KvComponentList* KorvaniComponentList(uint32_t hostAbiVersion) {
  if (hostAbiVersion != KORVANI_COMPONENT_ABI_VERSION) return nullptr;
  return BuildList();
}
