/*
 * Turns URIs into small numbers and back through an open-addressed hash table with linear probing
 * that only grows. Readers walk the table on atomics alone, while writers take turns on mInsert
 * and publish an entry's pointers last, so a reader sees an entry whole or not at all.
 */
#include "UridMap.h"

#include <cstring>

#include "Lv2Identity.h"

namespace lv2bridge {

UridMap& UridMap::Instance() {
  static UridMap* map = new UridMap();  // never freed: plug-ins may map until the process ends
  return *map;
}

UridMap::UridMap() {
  for (auto& uri : mById) uri.store(nullptr, std::memory_order_relaxed);
  mMap.handle = this;
  mMap.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->Map(uri); };
  mUnmap.handle = this;
  mUnmap.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->Unmap(id); };
}

LV2_URID UridMap::Find(const char* uri, size_t hash) const {
  for (size_t probe = 0; probe < kCapacity; ++probe) {
    const Slot& slot = mSlots[(hash + probe) & (kCapacity - 1)];
    const char* key = slot.uri.load(std::memory_order_acquire);
    if (!key) return 0;
    if (std::strcmp(key, uri) == 0) {
      // The ID is stored before the key is published, so it is there.
      return slot.id.load(std::memory_order_relaxed);
    }
  }
  return 0;
}

LV2_URID UridMap::Map(const char* uri) {
  if (!uri) return 0;
  const size_t hash = static_cast<size_t>(Fnv1a64(uri));
  if (LV2_URID id = Find(uri, hash)) return id;
  std::lock_guard<std::mutex> lock(mInsert);
  // Another thread may have added the URI between the first look and the lock; without this second
  // look it would get two IDs.
  if (LV2_URID id = Find(uri, hash)) return id;
  const LV2_URID count = mCount.load(std::memory_order_relaxed);
  // At most 8192 of the 16384 slots fill, so both probe loops are sure to meet an empty one.
  if (count >= kCapacity / 2) return 0;
  for (size_t probe = 0;; ++probe) {
    Slot& slot = mSlots[(hash + probe) & (kCapacity - 1)];
    if (slot.uri.load(std::memory_order_relaxed)) continue;
    const LV2_URID id = count + 1;
    char* copy = strdup(uri);
    if (!copy) return 0;
    // The way back is stored before the slot is published, so whoever finds the ID can already
    // unmap it.
    mById[id].store(copy, std::memory_order_release);
    slot.id.store(id, std::memory_order_relaxed);
    slot.uri.store(copy, std::memory_order_release);
    mCount.store(id, std::memory_order_release);
    return id;
  }
}

const char* UridMap::Unmap(LV2_URID id) const {
  if (id == 0 || id > kCapacity / 2) return nullptr;
  return mById[id].load(std::memory_order_acquire);
}

}  // namespace lv2bridge
