// Data blocks: an immutable copy of the bytes they were made from.
#include "core/CoreObjects.h"

bool TBData::Equals(const TBObject& other) const { return bytes == static_cast<const TBData&>(other).bytes; }

extern "C" {

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  if (length < 0 || (!bytes && length > 0)) return nullptr;
  return new TBData(std::vector<UInt8>(bytes, bytes + length));
}

CFIndex CFDataGetLength(CFDataRef data) {
  const TBData* d = TBAsData(data);
  return d ? static_cast<CFIndex>(d->bytes.size()) : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
  const TBData* d = TBAsData(data);
  return d ? d->bytes.data() : nullptr;
}

}  // extern "C"
