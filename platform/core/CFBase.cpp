// Retain, release, type identity and equality for every counted object.
#include <climits>

#include "core/CoreObjects.h"

namespace {

// Counts references, casts and compares the objects behind the opaque references. Each call first
// views the reference as a TBObject; the casts and CFEqual then go by the typeID stored in it. A
// new object has a count of one, the release that finds a count of 1 deletes it, and immortal
// objects are never counted.
const TBObject* AsObject(CFTypeRef object) { return static_cast<const TBObject*>(object); }

template <typename T>
const T* As(CFTypeRef object, CFTypeID type) {
  const TBObject* base = AsObject(object);
  return base && base->typeID == type ? static_cast<const T*>(base) : nullptr;
}

}  // namespace

const TBString* TBAsString(CFTypeRef object) { return As<TBString>(object, kTBStringTypeID); }
const TBNumber* TBAsNumber(CFTypeRef object) { return As<TBNumber>(object, kTBNumberTypeID); }
const TBData* TBAsData(CFTypeRef object) { return As<TBData>(object, kTBDataTypeID); }
const TBURL* TBAsURL(CFTypeRef object) { return As<TBURL>(object, kTBURLTypeID); }
const TBArray* TBAsArray(CFTypeRef object) { return As<TBArray>(object, kTBArrayTypeID); }
const TBDictionary* TBAsDictionary(CFTypeRef object) { return As<TBDictionary>(object, kTBDictionaryTypeID); }

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;

CFTypeRef CFRetain(CFTypeRef object) {
  const TBObject* base = AsObject(object);
  // Relaxed order is enough: the caller already holds a reference, so the object cannot be freed
  // during the call.
  if (base && !base->immortal) const_cast<TBObject*>(base)->retainCount.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void CFRelease(CFTypeRef object) {
  const TBObject* base = AsObject(object);
  if (!base || base->immortal) return;
  // The last release must see every write made through the other references before freeing.
  if (const_cast<TBObject*>(base)->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete base;
}

CFIndex CFGetRetainCount(CFTypeRef object) {
  const TBObject* base = AsObject(object);
  if (!base) return 0;
  // The count of an immortal object never moves, so LONG_MAX stands in for it; any other count may
  // change in another thread right after the load.
  return base->immortal ? LONG_MAX : base->retainCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef object) {
  const TBObject* base = AsObject(object);
  return base ? base->typeID : 0;
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == b) return true;
  const TBObject* first = AsObject(a);
  const TBObject* second = AsObject(b);
  // The type check must come before Equals, whose overrides cast their argument without looking.
  // Null equals only null, through the pointer test above.
  if (!first || !second || first->typeID != second->typeID) return false;
  return first->Equals(*second);
}

CFTypeID CFStringGetTypeID(void) { return kTBStringTypeID; }
CFTypeID CFNumberGetTypeID(void) { return kTBNumberTypeID; }
CFTypeID CFDataGetTypeID(void) { return kTBDataTypeID; }
CFTypeID CFURLGetTypeID(void) { return kTBURLTypeID; }

}  // extern "C"
