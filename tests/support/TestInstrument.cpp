// The recording instrument. Render-thread work is fixed-size: messages go into a preallocated
// log whose count is published atomically, so the test thread reads it without a lock.
#include "music/recorder/RecordingInstrument.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "toolbox/ComponentPlugin.h"

namespace {

using musictest::RecordedMessage;

struct Recorder {
  std::unique_ptr<RecordedMessage[]> log{new RecordedMessage[musictest::kRecorderCapacity]};
  std::atomic<uint32_t> count{0};
  RecordedMessage pending[4096];
  uint32_t pendingCount = 0;
};

void* Open(ComponentInstance) { return new (std::nothrow) Recorder(); }
void Close(void* self) { delete static_cast<Recorder*>(self); }
OSStatus NoOp(void*) { return noErr; }

OSStatus GetPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, UInt32* outSize,
                         Boolean* outWritable) {
  auto* r = static_cast<Recorder*>(self);
  if (id == musictest::kRecorderProperty_Messages) {
    if (outSize) *outSize = r->count.load(std::memory_order_acquire) * sizeof(RecordedMessage);
    if (outWritable) *outWritable = 0;
    return noErr;
  }
  if (id == musictest::kRecorderProperty_Clear) {
    if (outSize) *outSize = sizeof(UInt32);
    if (outWritable) *outWritable = 1;
    return noErr;
  }
  return kAudioUnitErr_InvalidProperty;
}

OSStatus GetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, void* outData,
                     UInt32* ioSize) {
  if (id != musictest::kRecorderProperty_Messages) return kAudioUnitErr_InvalidProperty;
  auto* r = static_cast<Recorder*>(self);
  const uint32_t available = r->count.load(std::memory_order_acquire);
  const uint32_t fit = std::min<uint32_t>(available, *ioSize / sizeof(RecordedMessage));
  std::memcpy(outData, r->log.get(), fit * sizeof(RecordedMessage));
  *ioSize = fit * sizeof(RecordedMessage);
  return noErr;
}

OSStatus SetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, const void*, UInt32) {
  if (id != musictest::kRecorderProperty_Clear) return kAudioUnitErr_InvalidProperty;
  static_cast<Recorder*>(self)->count.store(0, std::memory_order_release);
  return noErr;
}

OSStatus MidiEvent(void* self, UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) {
  auto* r = static_cast<Recorder*>(self);
  if (r->pendingCount >= std::size(r->pending)) return kAudioUnitErr_CannotDoInCurrentContext;
  RecordedMessage& m = r->pending[r->pendingCount++];
  m = RecordedMessage{0, offset, 0, static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
                      static_cast<uint8_t>(data2)};
  return noErr;
}

OSStatus Render(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp* timeStamp, UInt32, UInt32 frames,
                AudioBufferList* data) {
  auto* r = static_cast<Recorder*>(self);
  const auto start = static_cast<int64_t>(std::llround(timeStamp->mSampleTime));
  uint32_t count = r->count.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < r->pendingCount && count < musictest::kRecorderCapacity; ++i) {
    RecordedMessage m = r->pending[i];
    m.frame = start + m.offset;
    m.renderFrames = frames;
    r->log[count++] = m;
  }
  r->pendingCount = 0;
  r->count.store(count, std::memory_order_release);
  for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
    if (data->mBuffers[b].mData != nullptr) std::memset(data->mBuffers[b].mData, 0, frames * sizeof(float));
  }
  return noErr;
}

const KvAudioUnitInterface kInterface = {
    sizeof(KvAudioUnitInterface), NoOp, NoOp, GetPropertyInfo, GetProperty, SetProperty, nullptr, nullptr,
    Render, [](void*, AudioUnitScope, AudioUnitElement) -> OSStatus { return noErr; }, MidiEvent};

const KvComponentEntry kEntries[] = {{kAudioUnitType_MusicDevice, musictest::kRecorderSubType,
                                      musictest::kRecorderManufacturer, 0, "Korvani tests: Recorder",
                                      kKvAudioUnitInterface, &kInterface, Open, Close}};
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KvComponentList* KorvaniComponentList(uint32_t hostAbiVersion) {
  return hostAbiVersion == KORVANI_COMPONENT_ABI_VERSION ? &kList : nullptr;
}
