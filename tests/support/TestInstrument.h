// A small deterministic instrument for the audio tests: a note-on sets the output level to
// velocity / 128 from its sample offset on (left +level, right -level, times the "Gain"
// parameter), a note-off sets it to 0. Every MIDI event it receives is logged with the index
// of the render it came in, readable through the property kTestEventLog.
#pragma once

#include <time.h>

#include <atomic>
#include <cstring>
#include <new>

#include "toolbox/ComponentPlugin.h"

namespace testinstrument {

constexpr AudioUnitPropertyID kTestEventLog = 0x10000;  // array of LoggedEvent, global scope
constexpr AudioUnitPropertyID kTestRenderCount = 0x10001;  // UInt32

struct LoggedEvent {
  UInt32 status, data1, data2, offset, render;
};

struct Instrument {
  static constexpr UInt32 kLogCapacity = 8192;
  static constexpr UInt32 kPendingCapacity = 2048;
  float gain = 1.0f;
  float level = 0.0f;
  // Read by the tests while the render thread writes: entries below logged are complete.
  std::atomic<UInt32> renders{0};
  std::atomic<UInt32> logged{0};
  LoggedEvent log[kLogCapacity];
  UInt32 pendingCount = 0;
  LoggedEvent pending[kPendingCapacity];
  bool viewList = false;
  float stallMs = 0;  // parameter 1: the next render takes this long (an overloaded plug-in), once
};

inline void* Open(ComponentInstance) { return new (std::nothrow) Instrument(); }
inline void* OpenWithView(ComponentInstance) {
  auto* i = new (std::nothrow) Instrument();
  if (i) i->viewList = true;
  return i;
}
inline void Close(void* self) { delete static_cast<Instrument*>(self); }

inline OSStatus GetPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, UInt32* size,
                                Boolean* writable) {
  auto* i = static_cast<Instrument*>(self);
  *writable = false;
  switch (id) {
    case kAudioUnitProperty_ParameterList: *size = sizeof(AudioUnitParameterID); return noErr;
    case kAudioUnitProperty_ParameterInfo: *size = sizeof(AudioUnitParameterInfo); return noErr;
    case kAudioUnitProperty_GetUIComponentList:
      if (!i->viewList) return kAudioUnitErr_InvalidProperty;
      *size = sizeof(ComponentDescription);
      return noErr;
    case kTestEventLog: *size = i->logged.load() * sizeof(LoggedEvent); return noErr;
    case kTestRenderCount: *size = sizeof(UInt32); return noErr;
    default: return kAudioUnitErr_InvalidProperty;
  }
}

inline OSStatus GetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement element, void* data,
                            UInt32* size) {
  auto* i = static_cast<Instrument*>(self);
  switch (id) {
    case kAudioUnitProperty_ParameterList: {
      if (*size < sizeof(AudioUnitParameterID)) return kAudioUnitErr_InvalidPropertyValue;
      AudioUnitParameterID gainId = 0;
      memcpy(data, &gainId, sizeof gainId);
      *size = sizeof gainId;
      return noErr;
    }
    case kAudioUnitProperty_ParameterInfo: {
      if (element != 0) return kAudioUnitErr_InvalidParameter;
      if (*size < sizeof(AudioUnitParameterInfo)) return kAudioUnitErr_InvalidPropertyValue;
      AudioUnitParameterInfo info{};
      strcpy(info.name, "Gain");
      info.unit = kAudioUnitParameterUnit_LinearGain;
      info.minValue = 0;
      info.maxValue = 1;
      info.defaultValue = 1;
      info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
      memcpy(data, &info, sizeof info);
      *size = sizeof info;
      return noErr;
    }
    case kAudioUnitProperty_GetUIComponentList: {
      if (!i->viewList) return kAudioUnitErr_InvalidProperty;
      if (*size < sizeof(ComponentDescription)) return kAudioUnitErr_InvalidPropertyValue;
      const ComponentDescription view{'auvw', 'gnrc', 'appl', 0, 0};
      memcpy(data, &view, sizeof view);
      *size = sizeof view;
      return noErr;
    }
    case kTestEventLog: {
      const UInt32 bytes = i->logged.load(std::memory_order_acquire) * sizeof(LoggedEvent);
      if (*size < bytes) return kAudioUnitErr_InvalidPropertyValue;
      memcpy(data, i->log, bytes);
      *size = bytes;
      return noErr;
    }
    case kTestRenderCount: {
      if (*size < sizeof(UInt32)) return kAudioUnitErr_InvalidPropertyValue;
      const UInt32 renders = i->renders.load();
      memcpy(data, &renders, sizeof(UInt32));
      *size = sizeof(UInt32);
      return noErr;
    }
    default: return kAudioUnitErr_InvalidProperty;
  }
}

inline OSStatus GetParameter(void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement,
                             AudioUnitParameterValue* value) {
  if (id == 1) return __atomic_load(&static_cast<Instrument*>(self)->stallMs, value, __ATOMIC_RELAXED), noErr;
  if (id != 0) return kAudioUnitErr_InvalidParameter;
  __atomic_load(&static_cast<Instrument*>(self)->gain, value, __ATOMIC_RELAXED);
  return noErr;
}

inline OSStatus SetParameter(void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement,
                             AudioUnitParameterValue value, UInt32) {
  if (id == 1) return __atomic_store(&static_cast<Instrument*>(self)->stallMs, &value, __ATOMIC_RELAXED), noErr;
  if (id != 0) return kAudioUnitErr_InvalidParameter;
  if (value < 0 || value > 1) return kAudioUnitErr_InvalidPropertyValue;
  __atomic_store(&static_cast<Instrument*>(self)->gain, &value, __ATOMIC_RELAXED);
  return noErr;
}

inline OSStatus MidiEvent(void* self, UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) {
  auto* i = static_cast<Instrument*>(self);
  const LoggedEvent e{status, data1, data2, offset, i->renders.load()};
  const UInt32 n = i->logged.load(std::memory_order_relaxed);
  if (n < Instrument::kLogCapacity) {
    i->log[n] = e;
    i->logged.store(n + 1, std::memory_order_release);
  }
  if (i->pendingCount < Instrument::kPendingCapacity) i->pending[i->pendingCount++] = e;
  return noErr;
}

inline void Apply(Instrument* i, const LoggedEvent& e) {
  const UInt32 kind = e.status & 0xF0;
  if (kind == 0x90 && e.data2 > 0) i->level = static_cast<float>(e.data2) / 128.0f;
  else if (kind == 0x80 || kind == 0x90) i->level = 0.0f;
}

inline OSStatus Render(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                       AudioBufferList* data) {
  auto* i = static_cast<Instrument*>(self);
  float stall, none = 0;
  __atomic_exchange(&i->stallMs, &none, &stall, __ATOMIC_RELAXED);
  if (stall > 0) {
    const timespec pause{0, static_cast<long>(stall * 1e6f)};
    nanosleep(&pause, nullptr);
  }
  float gain;
  __atomic_load(&i->gain, &gain, __ATOMIC_RELAXED);
  UInt32 next = 0;
  float* left = data->mNumberBuffers > 0 ? static_cast<float*>(data->mBuffers[0].mData) : nullptr;
  float* right = data->mNumberBuffers > 1 ? static_cast<float*>(data->mBuffers[1].mData) : nullptr;
  for (UInt32 f = 0; f < frames; ++f) {
    while (next < i->pendingCount && i->pending[next].offset <= f) Apply(i, i->pending[next++]);
    if (left) left[f] = i->level * gain;
    if (right) right[f] = -i->level * gain;
  }
  while (next < i->pendingCount) Apply(i, i->pending[next++]);
  i->pendingCount = 0;
  ++i->renders;
  return noErr;
}

inline OSStatus Reset(void* self, AudioUnitScope, AudioUnitElement) {
  auto* i = static_cast<Instrument*>(self);
  i->level = 0;
  i->pendingCount = 0;
  const UInt32 n = i->logged.load(std::memory_order_relaxed);
  if (n < Instrument::kLogCapacity) {
    i->log[n] = {0xFF, 0, 0, 0, i->renders.load()};
    i->logged.store(n + 1, std::memory_order_release);
  }
  return noErr;
}

inline const KvAudioUnitInterface kInterface = {
    sizeof(KvAudioUnitInterface), nullptr, nullptr, &GetPropertyInfo, &GetProperty, nullptr,
    &GetParameter, &SetParameter, &Render, &Reset, &MidiEvent,
};

}  // namespace testinstrument
