// The library's entry point: one instrument component per LV2 instrument of the catalog
// (Lv2Catalog.h). A unit loads its plug-in's bundles into the shared world as it opens.
#include <array>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "Lv2Catalog.h"

#include "Lv2UiView.h"
#include "Lv2Unit.h"
#include "toolbox/InstrumentAdapter.h"
#include "toolbox/TerminalText.h"

namespace {

using lv2bridge::Lv2Catalog;
using lv2bridge::Lv2Plugin;
using lv2bridge::Lv2Unit;
using lv2bridge::Lv2World;

// The plug-in a unit is made from, with the world its data is in: held as long as the unit.
struct Lv2Loaded {
  std::shared_ptr<Lv2World> world;
  Lv2Plugin plugin;
};

// A unit with what it is made from; its base is made first and freed last.
class Lv2LoadedUnit : private Lv2Loaded, public Lv2Unit {
 public:
  explicit Lv2LoadedUnit(Lv2Loaded loaded) : Lv2Loaded(std::move(loaded)), Lv2Unit(plugin) {}
};

Lv2Unit* NewUnit(const Lv2Plugin& entry) {
  Lv2Loaded loaded{Lv2World::Acquire(), entry};
  loaded.plugin.plugin = loaded.world->Load(entry);
  if (loaded.plugin.plugin == nullptr) {
    fprintf(stderr, "korvani: the LV2 plug-in %s (%s) is not in %s any more\n", TBTerminalText(entry.name).c_str(),
            TBTerminalText(entry.uri).c_str(), TBTerminalText(entry.bundle).c_str());
    return nullptr;
  }
  return new (std::nothrow) Lv2LoadedUnit(std::move(loaded));
}

// The toolbox's open call does not say which entry it opens, so each entry has an open function
// of its own that knows its plug-in's place in the catalog.
constexpr size_t kMaxPlugins = 1024;

template <size_t I>
void* OpenAt(ComponentInstance instance) {
  const auto& plugins = Lv2Catalog::Instance().plugins();
  if (I >= plugins.size()) return nullptr;
  Lv2Unit* unit = NewUnit(plugins[I]);
  return unit ? TBInstrumentAdapter::Open(unit, instance) : nullptr;
}

template <size_t I>
void* OpenViewAt(ComponentInstance) {
  const auto& plugins = Lv2Catalog::Instance().plugins();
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
  const auto& plugins = Lv2Catalog::Instance().plugins();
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

// An installed instrument left out of the list: its name and why, as the catalog keeps them.
extern "C" __attribute__((visibility("default"))) const char* KorvaniComponentUnavailable(OSType type, OSType subtype,
                                                                                          OSType manufacturer) {
  static std::string gReason;  // main thread: the registry holds its lock while it asks
  if (type != kAudioUnitType_MusicDevice) return nullptr;
  const lv2bridge::Lv2Skipped* skipped = Lv2Catalog::Instance().Skipped(subtype, manufacturer);
  if (!skipped) return nullptr;
  gReason = "the LV2 plug-in " + skipped->name + " (" + skipped->uri + ") cannot be used: " + skipped->why;
  return gReason.c_str();
}
