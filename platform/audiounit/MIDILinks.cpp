/*
 * Turns controller messages into parameter changes through a fixed table of slots that two threads
 * share without a lock. An edit writes a slot's parameter and range first and its key last, so
 * that Apply does not meet a new key before its values. A learning is a slot with a marker for a
 * key, which Apply swaps for the key of the next controller it meets. While the table is empty,
 * mAny lets Apply return at once.
 */
#include "audiounit/MIDILinks.h"

#include <algorithm>

namespace tb::audiounit {

UInt32 MIDILinks::Apply(KvMIDIMessage* messages, UInt32 count, SetParameter set, void* context) {
  if (!mAny.load(std::memory_order_acquire)) return count;
  UInt32 kept = 0;
  for (UInt32 i = 0; i < count; ++i) {
    const KvMIDIMessage m = messages[i];
    // Controller numbers from 120 up are MIDI's channel mode messages, such as all notes off: they
    // can't be linked or learned and stay in the list.
    if ((m.status & 0xF0) == 0xB0 && m.data1 < 120) {
      // Status 0xB2 with controller 7 gives key 0x207.
      const UInt32 key = static_cast<UInt32>(m.status & 0x0F) << 8 | m.data1;
      Slot* linked = nullptr;
      // A learning takes the controller first, from whatever it was linked to before.
      for (Slot& slot : mSlots) {
        UInt32 learning = kLearning;
        // The exchange settles it if the main thread cancels the learning after the load: it then
        // fails and nothing is linked.
        if (slot.key.load(std::memory_order_relaxed) == kLearning &&
            slot.key.compare_exchange_strong(learning, key, std::memory_order_acq_rel)) {
          linked = &slot;
          for (Slot& other : mSlots) {
            UInt32 same = key;
            if (&other != &slot) other.key.compare_exchange_strong(same, kFree, std::memory_order_acq_rel);
          }
          break;
        }
      }
      for (Slot& slot : mSlots) {
        if (linked != nullptr) break;
        if (slot.key.load(std::memory_order_acquire) == key) linked = &slot;
      }
      if (linked != nullptr) {
        // The value 0 gives the minimum and 127 the maximum; with a range of -12 to 12, 64 gives
        // about 0.09.
        const float minimum = linked->minimum.load(std::memory_order_relaxed);
        const float maximum = linked->maximum.load(std::memory_order_relaxed);
        set(context, linked->parameter.load(std::memory_order_relaxed),
            minimum + (maximum - minimum) * static_cast<float>(m.data2) / 127.0f, m.frame);
        continue;
      }
    }
    // Packs in place and in order: kept never passes i, so no unread message is overwritten.
    messages[kept++] = m;
  }
  return kept;
}

MIDILinks::Slot* MIDILinks::FreeSlot() {
  for (Slot& slot : mSlots)
    if (slot.key.load(std::memory_order_acquire) == kFree) return &slot;
  return nullptr;
}

void MIDILinks::Fill(Slot& slot, const Target& target, UInt32 key) {
  slot.parameter.store(target.parameter, std::memory_order_relaxed);
  slot.minimum.store(target.minimum, std::memory_order_relaxed);
  slot.maximum.store(target.maximum, std::memory_order_relaxed);
  slot.key.store(key, std::memory_order_release);
  UpdateAny();
}

// Frees the slots of a controller and of a parameter: each has one link at most.
void MIDILinks::Release(UInt32 key, AudioUnitParameterID parameter) {
  for (Slot& slot : mSlots) {
    const UInt32 k = slot.key.load(std::memory_order_acquire);
    // A freed slot keeps its old parameter, so the key has to be looked at first.
    if (k == kFree) continue;
    if (k == key || slot.parameter.load(std::memory_order_relaxed) == parameter)
      slot.key.store(kFree, std::memory_order_release);
  }
}

void MIDILinks::UpdateAny() {
  bool any = false;
  // A learning slot counts as used, or Apply would return before it could take a controller.
  for (const Slot& slot : mSlots) any = any || slot.key.load(std::memory_order_relaxed) != kFree;
  mAny.store(any, std::memory_order_release);
}

bool MIDILinks::Link(UInt8 channel, UInt8 controller, const Target& target) {
  const UInt32 key = static_cast<UInt32>(channel & 0x0F) << 8 | controller;
  // Released before the search, so that relinking works in a full table too.
  Release(key, target.parameter);
  Slot* slot = FreeSlot();
  if (slot == nullptr) return false;
  Fill(*slot, target, key);
  return true;
}

void MIDILinks::Learn(const Target& target) {
  CancelLearning();
  Forget(target.parameter);
  if (Slot* slot = FreeSlot()) Fill(*slot, target, kLearning);
}

bool MIDILinks::Learning(AudioUnitParameterID* parameter) const {
  for (const Slot& slot : mSlots)
    if (slot.key.load(std::memory_order_acquire) == kLearning) {
      if (parameter != nullptr) *parameter = slot.parameter.load(std::memory_order_relaxed);
      return true;
    }
  return false;
}

void MIDILinks::CancelLearning() {
  for (Slot& slot : mSlots) {
    UInt32 learning = kLearning;
    // An exchange, not a store: a slot Apply has just linked keeps its new key.
    slot.key.compare_exchange_strong(learning, kFree, std::memory_order_acq_rel);
  }
  UpdateAny();
}

bool MIDILinks::Forget(AudioUnitParameterID parameter) {
  bool found = false;
  for (Slot& slot : mSlots) {
    UInt32 key = slot.key.load(std::memory_order_acquire);
    if (key == kFree || slot.parameter.load(std::memory_order_relaxed) != parameter) continue;
    // A learning is ended as well, but only a finished link counts as found.
    found = found || key != kLearning;
    slot.key.compare_exchange_strong(key, kFree, std::memory_order_acq_rel);
  }
  UpdateAny();
  return found;
}

void MIDILinks::Clear() {
  for (Slot& slot : mSlots) slot.key.store(kFree, std::memory_order_release);
  UpdateAny();
}

std::vector<TBMIDIControllerLink> MIDILinks::Links() const {
  std::vector<TBMIDIControllerLink> links;
  std::vector<UInt32> keys;
  for (const Slot& slot : mSlots) {
    const UInt32 key = slot.key.load(std::memory_order_acquire);
    // Apply gives the learning slot its key before it frees the controller's old slot, so a key
    // can be seen twice for a moment; it is listed once.
    if (key == kFree || key == kLearning || std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(key);
    links.push_back({static_cast<UInt8>(key >> 8), static_cast<UInt8>(key & 0xFF), slot.parameter.load()});
  }
  std::sort(links.begin(), links.end(), [](const TBMIDIControllerLink& a, const TBMIDIControllerLink& b) {
    return a.channel != b.channel ? a.channel < b.channel : a.controller < b.controller;
  });
  return links;
}

}  // namespace tb::audiounit
