// Reading drags: item counts, item references and flavor data.
#include <algorithm>
#include <cstring>

#include "drag/DragImpl.h"

namespace {

// Item references are not indexes: code that mixes the two shows up at once.
constexpr DragItemRef kFirstItemReference = 0x1001;

// The result points into the item's own vector, so it holds only while the drag stays unchanged.
const TBDrag::Flavor* FindFlavor(const TBDrag::Item& item, FlavorType type) {
  for (const TBDrag::Flavor& flavor : item.flavors)
    if (flavor.type == type) return &flavor;
  return nullptr;
}

}  // namespace

const TBDrag::Item* TBDrag::FindItem(DragItemRef reference) const {
  // Refuses 0 and plain indexes such as 1 before the subtraction. With two items, 0x1001 gives
  // index 0, 0x1002 gives 1, and 0x1003 is out of range. The stored reference field is not
  // consulted, so it must match the item's position.
  if (reference < kFirstItemReference) return nullptr;
  const size_t index = reference - kFirstItemReference;
  return index < items.size() ? &items[index] : nullptr;
}

namespace tb::drag {

DragItemRef ItemReferenceForIndex(size_t zeroBasedIndex) {
  return kFirstItemReference + static_cast<DragItemRef>(zeroBasedIndex);
}

}  // namespace tb::drag

extern "C" {

// The count stops at 65535, because a plain cast would turn 65536 items into 0.
OSErr CountDragItems(DragRef drag, UInt16* outCount) {
  if (drag == nullptr) return badDragRefErr;
  if (outCount == nullptr) return paramErr;
  *outCount = static_cast<UInt16>(std::min<size_t>(drag->items.size(), 0xFFFF));
  return noErr;
}

OSErr GetDragItemReferenceNumber(DragRef drag, UInt16 index, DragItemRef* outItem) {
  if (drag == nullptr) return badDragRefErr;
  if (outItem == nullptr) return paramErr;
  // Indexes are 1-based, unlike those of ItemReferenceForIndex: index 1 yields 0x1001, and 0 is
  // refused.
  if (index < 1 || index > drag->items.size()) return badDragItemErr;
  *outItem = drag->items[index - 1].reference;
  return noErr;
}

OSErr GetFlavorFlags(DragRef drag, DragItemRef item, FlavorType type, FlavorFlags* outFlags) {
  if (drag == nullptr) return badDragRefErr;
  if (outFlags == nullptr) return paramErr;
  const TBDrag::Item* found = drag->FindItem(item);
  if (found == nullptr) return badDragItemErr;
  const TBDrag::Flavor* flavor = FindFlavor(*found, type);
  if (flavor == nullptr) return badDragFlavorErr;
  *outFlags = flavor->flags;
  return noErr;
}

// On entry ioSize holds the buffer's capacity, on success the number of bytes copied, which may be
// fewer. Ten bytes of data read from offset 8 with room for 4 give 2.
OSErr GetFlavorData(DragRef drag, DragItemRef item, FlavorType type, void* data, Size* ioSize, UInt32 offset) {
  if (drag == nullptr) return badDragRefErr;
  if (ioSize == nullptr || *ioSize < 0 || (data == nullptr && *ioSize > 0)) return paramErr;
  const TBDrag::Item* found = drag->FindItem(item);
  if (found == nullptr) return badDragItemErr;
  const TBDrag::Flavor* flavor = FindFlavor(*found, type);
  if (flavor == nullptr) return badDragFlavorErr;
  // An offset exactly at the end succeeds with 0 bytes; one beyond it must fail here, before the
  // unsigned subtraction wraps.
  if (offset > flavor->data.size()) return cantGetFlavorErr;
  const size_t copied = std::min<size_t>(static_cast<size_t>(*ioSize), flavor->data.size() - offset);
  if (copied > 0) std::memcpy(data, flavor->data.data() + offset, copied);
  *ioSize = static_cast<Size>(copied);
  return noErr;
}

}  // extern "C"
