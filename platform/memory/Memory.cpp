// Pointer blocks: each block is preceded by a header with its size and the room it has, so
// that GetPtrSize needs no table and SetPtrSize can work in place.
#include "toolbox/Memory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

struct alignas(std::max_align_t) BlockHeader {
  Size size;
  Size capacity;
};

// More than any machine holds; refused before the allocator, which sanitizers make abort.
constexpr Size kLargestBlock = Size{1} << 40;

thread_local OSErr tMemError = noErr;

BlockHeader* HeaderOf(Ptr block) { return reinterpret_cast<BlockHeader*>(block) - 1; }

Ptr Allocate(Size byteCount, bool clear) {
  if (byteCount < 0 || byteCount > kLargestBlock) {
    tMemError = byteCount < 0 ? paramErr : memFullErr;
    return nullptr;
  }
  const size_t total = sizeof(BlockHeader) + static_cast<size_t>(byteCount);
  void* memory = clear ? std::calloc(1, total) : std::malloc(total);
  if (!memory) {
    tMemError = memFullErr;
    return nullptr;
  }
  auto* header = static_cast<BlockHeader*>(memory);
  header->size = byteCount;
  header->capacity = byteCount;
  tMemError = noErr;
  return reinterpret_cast<Ptr>(header + 1);
}

}  // namespace

extern "C" {

Ptr NewPtr(Size byteCount) { return Allocate(byteCount, false); }

Ptr NewPtrClear(Size byteCount) { return Allocate(byteCount, true); }

Size GetPtrSize(Ptr block) {
  if (!block) {
    tMemError = nilHandleErr;
    return 0;
  }
  tMemError = noErr;
  return HeaderOf(block)->size;
}

void SetPtrSize(Ptr block, Size newSize) {
  if (!block) {
    tMemError = nilHandleErr;
    return;
  }
  if (newSize < 0) {
    tMemError = paramErr;
    return;
  }
  // A block never moves, so it can only grow back into room it had before.
  BlockHeader* header = HeaderOf(block);
  if (newSize > header->capacity) {
    tMemError = memFullErr;
    return;
  }
  header->size = newSize;
  tMemError = noErr;
}

void DisposePtr(Ptr block) {
  if (block) std::free(HeaderOf(block));
  tMemError = noErr;
}

OSErr MemError(void) { return tMemError; }

}  // extern "C"
