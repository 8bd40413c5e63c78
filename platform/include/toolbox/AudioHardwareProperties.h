// Typed calls for the properties of the hardware and its devices, over AudioHardwareGetProperty
// and AudioDeviceGetProperty: the buffer is the size of the type, or asked of the device first
// for a list, and a value is written only when the call succeeded with the size of its type.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "toolbox/AudioHardware.h"

template <class T>
OSStatus TBGetDeviceProperty(AudioDeviceID device, AudioDevicePropertyID id, T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  T got{};
  UInt32 size = sizeof got;
  const OSStatus status = AudioDeviceGetProperty(device, 0, false, id, &size, &got);
  if (status != noErr) return status;
  if (size != sizeof got) return kAudioHardwareBadPropertySizeError;
  value = got;
  return noErr;
}

template <class T>
OSStatus TBGetHardwareProperty(AudioHardwarePropertyID id, T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  T got{};
  UInt32 size = sizeof got;
  const OSStatus status = AudioHardwareGetProperty(id, &size, &got);
  if (status != noErr) return status;
  if (size != sizeof got) return kAudioHardwareBadPropertySizeError;
  value = got;
  return noErr;
}

// A hardware property that is a list (the devices): as many entries as the hardware has.
template <class T>
OSStatus TBGetHardwarePropertyList(AudioHardwarePropertyID id, std::vector<T>& list) {
  static_assert(std::is_trivially_copyable_v<T>);
  UInt32 size = 0;
  if (OSStatus status = AudioHardwareGetPropertyInfo(id, &size, nullptr); status != noErr) return status;
  std::vector<T> got(size / sizeof(T));
  size = static_cast<UInt32>(got.size() * sizeof(T));
  if (!got.empty())
    if (OSStatus status = AudioHardwareGetProperty(id, &size, got.data()); status != noErr) return status;
  got.resize(size / sizeof(T));
  list = std::move(got);
  return noErr;
}

// The number of output channels of a device, from its stream configuration (0 when it has none
// or cannot say); never reads more buffer records than the device wrote.
inline UInt32 TBDeviceOutputChannels(AudioDeviceID device) {
  UInt32 size = 0;
  if (AudioDeviceGetPropertyInfo(device, 0, false, kAudioDevicePropertyStreamConfiguration, &size, nullptr) != noErr ||
      size < offsetof(AudioBufferList, mBuffers))
    return 0;
  std::vector<AudioBuffer> block(size / sizeof(AudioBuffer) + 1);  // aligned for the records
  if (AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyStreamConfiguration, &size, block.data()) != noErr ||
      size < offsetof(AudioBufferList, mBuffers))
    return 0;
  const auto* list = reinterpret_cast<const AudioBufferList*>(block.data());
  const UInt32 room = static_cast<UInt32>((size - offsetof(AudioBufferList, mBuffers)) / sizeof(AudioBuffer));
  const UInt32 buffers = list->mNumberBuffers < room ? list->mNumberBuffers : room;
  UInt32 channels = 0;
  for (UInt32 b = 0; b < buffers; ++b) channels += list->mBuffers[b].mNumberChannels;
  return channels;
}
