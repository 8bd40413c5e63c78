// The process's one URID map, shared by every bridged plug-in. Looking a URI up, and mapping an
// ID back, take no lock and allocate nothing; only a URI never seen before takes the insertion
// lock and copies the URI (plug-ins map their URIs when they are instantiated, not in run).
#pragma once

#include <lv2/urid/urid.h>

#include <atomic>
#include <mutex>

namespace lv2bridge {

class UridMap {
 public:
  static UridMap& Instance();

  // 0 when the table is full or uri is null.
  LV2_URID Map(const char* uri);
  // Null for an ID never handed out.
  const char* Unmap(LV2_URID id) const;

  LV2_URID_Map* mapFeature() { return &mMap; }
  LV2_URID_Unmap* unmapFeature() { return &mUnmap; }

  static constexpr size_t kCapacity = 1 << 14;  // slots; at most half are used

 private:
  UridMap();
  struct Slot {
    std::atomic<const char*> uri{nullptr};
    std::atomic<LV2_URID> id{0};
  };
  LV2_URID Find(const char* uri, size_t hash) const;

  Slot mSlots[kCapacity];
  std::atomic<const char*> mById[kCapacity / 2 + 1];
  std::atomic<LV2_URID> mCount{0};
  std::mutex mInsert;
  LV2_URID_Map mMap;
  LV2_URID_Unmap mUnmap;
};

}  // namespace lv2bridge
