// The test instrument. Render-thread work is fixed-size: the render's messages are copied into a
// fixed array, then go into a preallocated log whose count is published atomically, so that the
// test thread reads it without a lock.
#include "support/TestInstrument.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace testsupport::testinstrument {

namespace {

// Each entry takes 24 bytes, so a full log is 24 MiB. Once it is full, Render still plays new
// messages but no longer logs them, until Clear sets the count back to 0.
constexpr UInt32 kLogCapacity = 1u << 20;
// Messages past this number in a single render are dropped from both the sound and the log, though
// gMIDIEvents still counts them.
constexpr UInt32 kPendingCapacity = 4096;

std::atomic<int> gOpenInstances{0};
std::atomic<int> gMIDIEvents{0};
std::atomic<int> gResets{0};

struct Instrument {
  std::atomic<float> gain{1.0f};
  std::atomic<float> stallMs{0.0f};
  // Carried from one render to the next, so a held note keeps sounding. It is a plain float that
  // Render and Reset both write, so the two must not run at the same time on one instance.
  float level = 0.0f;
  std::atomic<UInt32> renders{0};
  std::atomic<UInt32> resets{0};
  // Entries below `logged` are complete; the rest of the block is never touched before use.
  std::unique_ptr<ReceivedMessage[]> log{new (std::nothrow) ReceivedMessage[kLogCapacity]};
  std::atomic<UInt32> logged{0};
  UInt32 pendingCount = 0;
  ReceivedMessage pending[kPendingCapacity];
  // Borrowed from the caller of OpenWithViews and never freed here, so the array must outlive the
  // instance.
  const ComponentDescription* views = nullptr;
  UInt32 viewBytes = 0;
};

Instrument* Of(void* self) { return static_cast<Instrument*>(self); }

// Either output pointer may be null. The stall parameter has no part in the sizes given here: the
// parameter list has room for one ID, the gain.
OSStatus GetPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, UInt32* size,
                         Boolean* writable) {
  Instrument* i = Of(self);
  UInt32 bytes = 0;
  Boolean canWrite = false;
  switch (id) {
    case kAudioUnitProperty_ParameterList:
      bytes = sizeof(AudioUnitParameterID);
      break;
    case kAudioUnitProperty_ParameterInfo:
      bytes = sizeof(AudioUnitParameterInfo);
      break;
    case kAudioUnitProperty_GetUIComponentList:
      if (!i->views) return kAudioUnitErr_InvalidProperty;
      bytes = i->viewBytes;
      break;
    case kTestInstrumentProperty_Messages:
      // Render may log more between this call and GetProperty, so the size is only a snapshot;
      // GetProperty clips to the buffer it gets.
      bytes = i->logged.load(std::memory_order_acquire) * sizeof(ReceivedMessage);
      break;
    case kTestInstrumentProperty_RenderCount:
    case kTestInstrumentProperty_ResetCount:
      bytes = sizeof(UInt32);
      break;
    case kTestInstrumentProperty_Clear:
      bytes = sizeof(UInt32);
      canWrite = true;
      break;
    case kAudioUnitProperty_ClassInfo:
      bytes = sizeof(CFPropertyListRef);
      canWrite = true;
      break;
    default:
      return kAudioUnitErr_InvalidProperty;
  }
  if (size) *size = bytes;
  if (writable) *writable = canWrite;
  return noErr;
}

// On entry *size is the room in data, on success the bytes written. A buffer that is too small is
// refused with data and *size left as they were.
OSStatus Copy(const void* from, UInt32 bytes, void* data, UInt32* size) {
  if (*size < bytes) return kAudioUnitErr_InvalidPropertyValue;
  std::memcpy(data, from, bytes);
  *size = bytes;
  return noErr;
}

OSStatus GetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement element, void* data,
                     UInt32* size) {
  Instrument* i = Of(self);
  switch (id) {
    case kAudioUnitProperty_ParameterList: {
      const AudioUnitParameterID gain = kTestInstrumentGain;
      return Copy(&gain, sizeof gain, data, size);
    }
    case kAudioUnitProperty_ParameterInfo: {
      // For this property the element carries the parameter ID. The stall is refused here although
      // SetParameter accepts it.
      if (element != kTestInstrumentGain) return kAudioUnitErr_InvalidParameter;
      AudioUnitParameterInfo info{};
      std::strcpy(info.name, "Gain");
      info.unit = kAudioUnitParameterUnit_LinearGain;
      info.minValue = 0;
      info.maxValue = 1;
      info.defaultValue = 1;
      info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
      return Copy(&info, sizeof info, data, size);
    }
    case kAudioUnitProperty_GetUIComponentList: {
      if (!i->views) return kAudioUnitErr_InvalidProperty;
      const UInt32 bytes = std::min(*size, i->viewBytes);  // a list may be cut short, as a faulty plug-in's is
      std::memcpy(data, i->views, bytes);
      *size = bytes;
      return noErr;
    }
    case kTestInstrumentProperty_Messages: {
      // Pairs with the release store at the end of Render: every entry below the count read here
      // is completely written.
      const UInt32 available = i->logged.load(std::memory_order_acquire);
      // Only whole messages are copied, oldest first. With 5 logged and a 60-byte buffer, 60 / 24
      // gives 2 messages, and *size comes back as 48.
      const UInt32 fit = std::min<UInt32>(available, *size / sizeof(ReceivedMessage));
      std::memcpy(data, i->log.get(), fit * sizeof(ReceivedMessage));
      *size = fit * sizeof(ReceivedMessage);
      return noErr;
    }
    case kTestInstrumentProperty_RenderCount: {
      const UInt32 renders = i->renders.load();
      return Copy(&renders, sizeof renders, data, size);
    }
    case kTestInstrumentProperty_ResetCount: {
      const UInt32 resets = i->resets.load();
      return Copy(&resets, sizeof resets, data, size);
    }
    case kAudioUnitProperty_ClassInfo: {  // {"Gain": number}
      CFMutableDictionaryRef state = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
      const Float32 gain = i->gain.load(std::memory_order_relaxed);
      CFNumberRef number = CFNumberCreate(nullptr, kCFNumberFloat32Type, &gain);
      CFDictionarySetValue(state, CFSTR("Gain"), number);
      CFRelease(number);
      const CFPropertyListRef list = state;
      // What is copied out is the reference itself, so on success the caller owns the dictionary
      // and must release it. On failure nobody else has it, so it is released here.
      if (OSStatus status = Copy(&list, sizeof list, data, size); status != noErr) {
        CFRelease(state);
        return status;
      }
      return noErr;
    }
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus SetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, const void* data,
                     UInt32 size) {
  if (id == kAudioUnitProperty_ClassInfo) {
    CFPropertyListRef state = nullptr;
    if (size < sizeof state) return kAudioUnitErr_InvalidPropertyValue;
    // The data holds a reference to the dictionary, not its contents. It is only read during this
    // call and not retained.
    std::memcpy(&state, data, sizeof state);
    if (!state || CFGetTypeID(state) != CFDictionaryGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;
    CFTypeRef gain = CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), CFSTR("Gain"));
    // A dictionary without a numeric "Gain" puts the gain back to its default of 1 instead of
    // failing.
    Float32 value = 1;
    if (gain && CFGetTypeID(gain) == CFNumberGetTypeID())
      CFNumberGetValue(static_cast<CFNumberRef>(gain), kCFNumberFloat32Type, &value);
    Of(self)->gain.store(value, std::memory_order_relaxed);
    return noErr;
  }
  if (id != kTestInstrumentProperty_Clear) return kAudioUnitErr_InvalidProperty;
  // Only the count goes back to 0. The old entries stay in memory and are overwritten from the
  // start by later renders.
  Of(self)->logged.store(0, std::memory_order_release);
  return noErr;
}

OSStatus GetParameter(void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement,
                      AudioUnitParameterValue* value) {
  if (id == kTestInstrumentGain)
    *value = Of(self)->gain.load(std::memory_order_relaxed);
  else if (id == kTestInstrumentStallMs)
    *value = Of(self)->stallMs.load(std::memory_order_relaxed);
  else
    return kAudioUnitErr_InvalidParameter;
  return noErr;
}

OSStatus SetParameter(void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement,
                      AudioUnitParameterValue value, UInt32) {
  if (id == kTestInstrumentStallMs) {
    Of(self)->stallMs.store(value, std::memory_order_relaxed);
    return noErr;
  }
  if (id != kTestInstrumentGain) return kAudioUnitErr_InvalidParameter;
  // Both ends of the range are allowed; a value outside it leaves the current gain unchanged.
  if (value < 0 || value > 1) return kAudioUnitErr_InvalidPropertyValue;
  Of(self)->gain.store(value, std::memory_order_relaxed);
  return noErr;
}

// The mask drops the channel, so 0x93 counts as 0x90. A note-on with velocity 0 is a note-off, as
// MIDI defines it. Pitch is not tracked: the latest note-on sets the level, and any note-off
// silences it. Other messages leave it alone.
void Apply(Instrument* i, const ReceivedMessage& m) {
  const UInt32 kind = m.status & 0xF0;
  if (kind == 0x90 && m.data2 > 0)
    i->level = static_cast<float>(m.data2) / 128.0f;
  else if (kind == 0x80 || kind == 0x90)
    i->level = 0.0f;
}

// The toolbox hands over the render's messages sorted by frame; they wait in the fixed array
// for the log.
OSStatus Render(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp* timeStamp, UInt32, UInt32 frames,
                AudioBufferList* data, const KvMIDIMessage* messages, UInt32 messageCount) {
  Instrument* i = Of(self);
  gMIDIEvents.fetch_add(static_cast<int>(messageCount), std::memory_order_relaxed);
  i->pendingCount = 0;
  // The stream frame, render length and render number stay 0 here and are filled in when the
  // message goes into the log.
  for (UInt32 m = 0; m < messageCount && i->pendingCount < kPendingCapacity; ++m)
    i->pending[i->pendingCount++] =
        ReceivedMessage{0, messages[m].frame, 0, 0, messages[m].status, messages[m].data1, messages[m].data2};
  // Taking the value and writing 0 in one step makes the stall happen once, even if the test
  // thread sets a new one meanwhile. A stall of 5 becomes 5,000,000 ns.
  const float stall = i->stallMs.exchange(0.0f, std::memory_order_relaxed);
  if (stall > 0) {
    const timespec pause{0, static_cast<long>(stall * 1e6f)};
    nanosleep(&pause, nullptr);
  }
  const float gain = i->gain.load(std::memory_order_relaxed);
  // Each buffer is treated as one channel of floats. A missing buffer or one without memory gives
  // null and is skipped, so a mono output gets only the left signal.
  auto channel = [&](UInt32 b) {
    return b < data->mNumberBuffers ? static_cast<float*>(data->mBuffers[b].mData) : nullptr;
  };
  float* left = channel(0);
  float* right = channel(1);
  UInt32 next = 0;
  // Messages take effect before their own frame is written. A note-on of velocity 64 at offset 2
  // leaves frames 0 and 1 at the old level; from frame 2 on, with gain 0.5, left is 0.25 and right
  // -0.25. Offsets at or past the end are applied after the loop and are heard in the next render.
  for (UInt32 f = 0; f < frames; ++f) {
    while (next < i->pendingCount && i->pending[next].offset <= f) Apply(i, i->pending[next++]);
    if (left) left[f] = i->level * gain;
    if (right) right[f] = -i->level * gain;
  }
  while (next < i->pendingCount) Apply(i, i->pending[next++]);
  for (UInt32 b = 2; b < data->mNumberBuffers; ++b)
    if (float* extra = channel(b)) std::fill_n(extra, frames, 0.0f);

  // With a sample time of 1000, a message at offset 17 is logged at frame 1017. Without a time
  // stamp the stream is taken to start at 0.
  const int64_t start = timeStamp ? static_cast<int64_t>(std::llround(timeStamp->mSampleTime)) : 0;
  // Read before the increment at the end, so messages of the first render carry 0.
  const UInt32 render = i->renders.load(std::memory_order_relaxed);
  UInt32 count = i->logged.load(std::memory_order_relaxed);
  for (UInt32 p = 0; p < i->pendingCount && i->log && count < kLogCapacity; ++p) {
    ReceivedMessage m = i->pending[p];
    m.frame = start + m.offset;
    m.renderFrames = frames;
    m.render = render;
    i->log[count++] = m;
  }
  // Must come after the entries are written, since readers copy everything below this count.
  i->logged.store(count, std::memory_order_release);
  i->pendingCount = 0;
  // Raised after the log is published, so a test that sees the new render count also finds that
  // render's messages.
  i->renders.fetch_add(1);
  return noErr;
}

// Silences a held note, but keeps the gain, the log and the render count.
OSStatus Reset(void* self, AudioUnitScope, AudioUnitElement) {
  Instrument* i = Of(self);
  i->level = 0;
  i->pendingCount = 0;
  i->resets.fetch_add(1);
  gResets.fetch_add(1, std::memory_order_relaxed);
  return noErr;
}

const KvComponentEntry kInProcessEntries[] = {{kTestInstrument.componentType, kTestInstrument.componentSubType,
                                               kTestInstrument.componentManufacturer, 0, "In-process Test Instrument",
                                               kKvAudioUnitInterface, &kInterface, &Open, &Close}};
const KvComponentList kInProcessList = {KORVANI_COMPONENT_ABI_VERSION, 1, kInProcessEntries};

}  // namespace

// The values are matched by position, so their order must follow the members of
// KvAudioUnitInterface. The extern declaration in the header makes this constant visible to other
// sources; const alone would keep it local.
const KvAudioUnitInterface kInterface = {
    sizeof(KvAudioUnitInterface),
    1,
    nullptr,
    nullptr,
    &GetPropertyInfo,
    &GetProperty,
    &SetProperty,
    &GetParameter,
    &SetParameter,
    &Render,
    &Reset,
};

void* Open(ComponentInstance) { return OpenWithViews(nullptr, 0); }

// The instance and its log are allocated separately without exceptions, and either can fail. Then
// null is returned and the instance is not counted as open.
void* OpenWithViews(const ComponentDescription* views, UInt32 bytes) {
  auto* i = new (std::nothrow) Instrument();
  if (!i) return nullptr;
  if (!i->log) {
    delete i;
    return nullptr;
  }
  i->views = views;
  i->viewBytes = bytes;
  gOpenInstances.fetch_add(1);
  return i;
}

// Expects a pointer that an open call returned, once each, because the count drops before the
// delete. The log goes with the instance.
void Close(void* self) {
  gOpenInstances.fetch_sub(1);
  delete Of(self);
}

const KvComponentList* InProcessList() { return &kInProcessList; }

int OpenInstances() { return gOpenInstances.load(); }
// This total and the one for resets only grow, also across closed instances, so a test should
// compare values from before and after a step.
int MIDIEvents() { return gMIDIEvents.load(); }
int Resets() { return gResets.load(); }

}  // namespace testsupport::testinstrument
