// Arrays and dictionaries of counted objects: what property lists (an instrument's state) are made of.
#include "core/CoreObjects.h"

// Each TBHeld owns one reference to its object: taken on construction and on copying, given back
// on destruction. Containers of TBHeld therefore need no release code of their own.
TBHeld::TBHeld(CFTypeRef held) : object(CFRetain(held)) {}
TBHeld::TBHeld(const TBHeld& other) : object(CFRetain(other.object)) {}
TBHeld::~TBHeld() { CFRelease(object); }

// Order counts, and elements are compared by value with CFEqual. The cast is unchecked, so other
// must be a TBArray.
bool TBArray::Equals(const TBObject& other) const {
  const auto& theirs = static_cast<const TBArray&>(other).values;
  if (theirs.size() != values.size()) return false;
  for (size_t i = 0; i < values.size(); ++i)
    if (!CFEqual(values[i].object, theirs[i].object)) return false;
  return true;
}

bool TBDictionary::Equals(const TBObject& other) const {
  const auto* theirs = static_cast<const TBDictionary*>(&other);
  if (theirs->entries.size() != entries.size()) return false;
  // Keys are unique, so with equal counts it is enough that each key here has an equal value
  // there. The order of insertion does not matter.
  for (const auto& [key, value] : entries) {
    const void* match = CFDictionaryGetValue(theirs, key.object);
    if (!match || !CFEqual(value.object, match)) return false;
  }
  return true;
}

// The index maps a key's text to a position in entries. A key that is not a string finds nothing.
const TBHeld* TBDictionary::Find(CFTypeRef key) const {
  const TBString* text = TBAsString(key);
  if (!text) return nullptr;
  const auto found = mIndex.find(text->utf8);
  return found == mIndex.end() ? nullptr : &entries[found->second].second;
}

// The key must be a string: its text is used without a check, and CFDictionarySetValue tests it
// beforehand.
void TBDictionary::Set(CFTypeRef key, CFTypeRef value) {
  const TBString* text = TBAsString(key);
  const auto found = mIndex.find(text->utf8);
  if (found != mIndex.end()) {
    TBHeld& held = entries[found->second].second;
    // Retain the new value before releasing the old one: they may be the same object.
    const CFTypeRef old = held.object;
    held.object = CFRetain(value);
    CFRelease(old);
    return;
  }
  // A new key goes to the end, so its position is the new size less one: the first entry gets 0.
  // Replacing a value above leaves positions unchanged.
  entries.emplace_back(TBHeld(key), TBHeld(value));
  // The key's text lives as long as the entry holds the key.
  mIndex.emplace(TBAsString(entries.back().first.object)->utf8, entries.size() - 1);
}

extern "C" {

// The values carry no meaning here: the create functions ignore their callback arguments, and
// TBHeld does the retaining and releasing.
const int kCFTypeArrayCallBacks = 0, kCFTypeDictionaryKeyCallBacks = 0, kCFTypeDictionaryValueCallBacks = 0;

CFTypeID CFArrayGetTypeID(void) { return kTBArrayTypeID; }
CFTypeID CFDictionaryGetTypeID(void) { return kTBDictionaryTypeID; }

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const void*) { return new TBArray(); }

// A null value is dropped silently, so the count stays as it was.
void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
  if (TBAsArray(array) && value) array->values.emplace_back(value);
}

CFIndex CFArrayGetCount(CFArrayRef array) {
  const TBArray* a = TBAsArray(array);
  return a ? static_cast<CFIndex>(a->values.size()) : 0;
}

// The caller gets no reference of its own and must retain the object to keep it beyond the array's
// hold.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  const TBArray* a = TBAsArray(array);
  if (!a || index < 0 || index >= static_cast<CFIndex>(a->values.size())) return nullptr;
  return a->values[static_cast<size_t>(index)].object;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const void*, const void*) {
  return new TBDictionary();
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
  if (!TBAsDictionary(dictionary) || !TBAsString(key) || !value) return;
  dictionary->Set(key, value);
}

// The result is borrowed too: replacing the value with CFDictionarySetValue gives up the
// dictionary's reference to it.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
  const TBDictionary* d = TBAsDictionary(dictionary);
  if (!d || !key) return nullptr;
  const TBHeld* held = d->Find(key);
  return held ? held->object : nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
  const TBDictionary* d = TBAsDictionary(dictionary);
  return d ? static_cast<CFIndex>(d->entries.size()) : 0;
}

}  // extern "C"
