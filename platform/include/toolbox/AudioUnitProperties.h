// Typed calls for a unit's properties, over AudioUnitGetProperty and AudioUnitSetProperty: the
// size of the buffer is that of the type (or asked of the unit first, for a list), a CF object
// handed out comes back owned, and a value is written only when the call succeeded with the
// size of its type.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "toolbox/AudioUnit.h"
#include "toolbox/OwnedCF.h"
#include "toolbox/StringUtf8.h"

// A property of a fixed size: a number, a record. A record that carries a CF object (AUPreset's
// name, say) hands the caller a new reference in it.
template <class T>
OSStatus TBGetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                           T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  T got{};
  UInt32 size = sizeof got;
  const OSStatus status = AudioUnitGetProperty(unit, id, scope, element, &got, &size);
  if (status != noErr) return status;
  if (size != sizeof got) return kAudioUnitErr_InvalidPropertyValue;
  value = got;
  return noErr;
}

template <class T>
OSStatus TBSetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                           const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  return AudioUnitSetProperty(unit, id, scope, element, &value, sizeof value);
}

// A property that is a CF object handed out as a new reference (the state, the presets'
// names): owned by value, released when it goes. Null when the call failed.
template <class Ref>
OSStatus TBCopyUnitProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                            TBOwnedCF<Ref>& value) {
  Ref got = nullptr;
  const OSStatus status = TBGetUnitProperty(unit, id, scope, element, got);
  value.Reset(status == noErr ? got : nullptr);
  return status;
}

// A property that is a CFStringRef, as UTF-8 text.
inline OSStatus TBGetUnitPropertyText(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                      AudioUnitElement element, std::string& text) {
  TBOwnedCF<CFStringRef> string;
  if (OSStatus status = TBCopyUnitProperty(unit, id, scope, element, string); status != noErr) return status;
  if (!string || CFGetTypeID(string.get()) != CFStringGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;
  text = TBStringToUtf8(string.get());
  return noErr;
}

// A property that is a list of records (the parameter list, the view list): its size asked
// first, so that the list holds as many as the unit has.
template <class T>
OSStatus TBGetUnitPropertyList(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                               std::vector<T>& list) {
  static_assert(std::is_trivially_copyable_v<T>);
  UInt32 size = 0;
  if (OSStatus status = AudioUnitGetPropertyInfo(unit, id, scope, element, &size, nullptr); status != noErr)
    return status;
  std::vector<T> got(size / sizeof(T));
  size = static_cast<UInt32>(got.size() * sizeof(T));
  if (!got.empty())
    if (OSStatus status = AudioUnitGetProperty(unit, id, scope, element, got.data(), &size); status != noErr)
      return status;
  got.resize(size / sizeof(T));
  list = std::move(got);
  return noErr;
}
