// Building packet lists in caller-owned memory. Real-time safe: no allocation, no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "toolbox/MIDIServices.h"

namespace tb::midi {

constexpr ByteCount kPacketHeaderBytes = offsetof(MIDIPacket, data);
constexpr ByteCount kPacketListHeaderBytes = offsetof(MIDIPacketList, packet);

// Appends data as a packet after current (the list's last packet, or the value of
// MIDIPacketListInit for an empty list). With merge, data joins current when the time stamps
// match and neither is system exclusive, as long as the joined packet stays within 256 bytes.
// Returns the packet written to, or null when the list has no room (the list is unchanged).
inline MIDIPacket* AppendPacket(MIDIPacketList* list, ByteCount listSize, MIDIPacket* current, MIDITimeStamp time,
                                ByteCount length, const Byte* data, bool merge) {
  if (!list || !current || (length > 0 && !data) || length > 0xFFFF) return nullptr;
  const auto base = reinterpret_cast<uintptr_t>(list);
  const auto limit = base + listSize;
  const auto at = reinterpret_cast<uintptr_t>(current);
  if (listSize < kPacketListHeaderBytes || at < base + kPacketListHeaderBytes || at > limit) return nullptr;
  if (list->numPackets == 0) {
    if (at + kPacketHeaderBytes + length > limit) return nullptr;
    current->timeStamp = time;
    current->length = static_cast<UInt16>(length);
    if (length) std::memcpy(current->data, data, length);
    list->numPackets = 1;
    return current;
  }
  if (at + kPacketHeaderBytes > limit || at + kPacketHeaderBytes + current->length > limit) return nullptr;
  if (merge && current->timeStamp == time && length > 0 && current->length > 0 && data[0] != 0xF0 &&
      current->data[0] != 0xF0 && data[0] >= 0x80 && current->length + length <= 256 &&
      at + kPacketHeaderBytes + current->length + length <= limit) {
    std::memcpy(&current->data[current->length], data, length);
    current->length = static_cast<UInt16>(current->length + length);
    return current;
  }
  MIDIPacket* next = MIDIPacketNext(current);
  const auto nextAt = reinterpret_cast<uintptr_t>(next);
  if (nextAt + kPacketHeaderBytes + length > limit) return nullptr;
  next->timeStamp = time;
  next->length = static_cast<UInt16>(length);
  if (length) std::memcpy(next->data, data, length);
  list->numPackets += 1;
  return next;
}

// The number of bytes a list occupies, or 0 when its packets run past size (a damaged list).
inline ByteCount PacketListBytes(const MIDIPacketList* list, ByteCount size) {
  if (!list || size < kPacketListHeaderBytes) return 0;
  ByteCount used = kPacketListHeaderBytes;
  const Byte* bytes = reinterpret_cast<const Byte*>(list);
  for (UInt32 i = 0; i < list->numPackets; ++i) {
    if (used + kPacketHeaderBytes > size) return 0;
    UInt16 length;
    std::memcpy(&length, bytes + used + offsetof(MIDIPacket, length), sizeof length);
    used += kPacketHeaderBytes + length;
    if (used > size) return 0;
  }
  return used;
}

}  // namespace tb::midi
