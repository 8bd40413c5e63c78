#include "audiounit/OutputUnit.h"

#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "audiounit/Recorder.h"
#include "audiounit/UnitState.h"
#include "components/BuiltinComponents.h"
#include "hardware/DeviceList.h"
#include "toolbox/AudioFormat.h"
#include "toolbox/AudioMonitor.h"
#include "toolbox/AudioRecording.h"

namespace tb::audiounit {
namespace {

struct OutputUnit {
  ComponentInstance instance = nullptr;
  AudioDeviceID deviceId = kAudioDeviceUnknown;
  std::shared_ptr<hardware::AudioDevice> device;
  bool running = false;       // started by AudioOutputUnitStart
  bool streamActive = false;  // a device stream is pulling us now
  UInt32 maxFrames = 4096;
  // The input callback, swapped whole so the audio thread never reads half of one. Replaced
  // ones are kept until the unit closes (a cycle may still hold one).
  std::atomic<const AURenderCallbackStruct*> input{nullptr};
  std::vector<std::unique_ptr<AURenderCallbackStruct>> callbacks;
  std::vector<float> scratch;  // sourceChannels planes of maxFrames
  // The input's channels: two, or the names of more (SetOutputChannelNames). Changed with the stream stopped.
  UInt32 sourceChannels = 2;
  std::vector<std::string> channelNames;
  void (*hook)(void*) = nullptr;
  void* hookContext = nullptr;

  // Measured on the audio thread, read by TBOutputUnitGetMeters: atomics only.
  std::atomic<float> peak[2]{0.0f, 0.0f};
  std::atomic<bool> clipped[2]{false, false};
  std::atomic<float> peakLoad{0.0f};
  // The volume set from any thread, and the gain the audio thread applies now, on its way there.
  std::atomic<float> volume{1.0f};
  float gain = 1.0f, rampTarget = 1.0f, rampStep = 0.0f;
  std::atomic<UInt64> cycles{0}, workNanos{0}, budgetNanos{0}, late{0}, skipped{0};
  double rate = 48000;       // the stream's, set before it starts
  UInt64 lastStart = 0;      // audio thread: host time of the previous cycle; 0 after a (re)start
  UInt32 nextWordClock = 0;  // audio thread: the device's frame clock expected next

  // The recording the audio thread feeds, and whether it is inside Push now (so that the main
  // thread knows when a recorder it has taken away is no longer touched).
  std::atomic<Recorder*> recorder{nullptr};
  std::atomic<bool> recorderInUse{false};
  std::unique_ptr<Recorder> recording;  // main thread: the current or last recording
  std::string recordingError;           // main thread: why the last one could not start
  // The stream's sample time goes on across a change of device: the new device's cycles are
  // counted from where the old one's ended (written by the audio thread, read with it stopped).
  std::atomic<Float64> nextSampleTime{0};
  Float64 sampleOffset = 0;
  // The name of the device that went away under the unit, while it plays on the Null Output
  // until a device of that name is listed again. Main thread.
  std::string lostDevice;
  bool followingList = false;  // the current change of device is the unit's own
};

void RaiseTo(std::atomic<float>& slot, float value) {
  float seen = slot.load(std::memory_order_relaxed);
  while (value > seen && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// The volume: a new one is reached in a straight line from the gain of the moment over
// kHALOutputVolumeRampSeconds, so that a change makes no click.
void ApplyVolume(OutputUnit* unit, UInt32 frames, float* const* channels, UInt32 channelCount) {
  const float target = unit->volume.load(std::memory_order_relaxed);
  if (target != unit->rampTarget) {
    unit->rampTarget = target;
    unit->rampStep =
        static_cast<float>((target - unit->gain) / std::max(1.0, kHALOutputVolumeRampSeconds * unit->rate));
  }
  UInt32 f = 0;
  for (; f < frames && unit->gain != target; ++f) {
    float g = unit->gain + unit->rampStep;
    if ((unit->rampStep > 0) == (g > target)) g = target;
    unit->gain = g;
    for (UInt32 c = 0; c < channelCount; ++c) channels[c][f] *= g;
  }
  if (target == 1.0f) return;
  for (UInt32 c = 0; c < channelCount; ++c)
    for (UInt32 i = f; i < frames; ++i) channels[c][i] *= target;
}

// The cycle's level, its load and the device's missed cycles; then the recording's frames.
void Measure(OutputUnit* unit, UInt32 frames, float* const* channels, UInt32 channelCount, UInt64 begin,
             const AudioTimeStamp* timeStamp) {
  const UInt64 end = mach_absolute_time();
  for (UInt32 c = 0; c < std::min<UInt32>(channelCount, 2); ++c) {
    float peak = 0;
    for (UInt32 f = 0; f < frames; ++f) peak = std::max(peak, std::fabs(channels[c][f]));
    RaiseTo(unit->peak[c], peak);
    if (peak > 1.0f) unit->clipped[c].store(true, std::memory_order_relaxed);
  }
  const double budget = unit->rate > 0 ? frames * 1e9 / unit->rate : 0;
  const UInt64 work = end - begin;
  unit->workNanos.fetch_add(work, std::memory_order_relaxed);
  unit->budgetNanos.fetch_add(static_cast<UInt64>(budget), std::memory_order_relaxed);
  if (budget > 0) {
    RaiseTo(unit->peakLoad, static_cast<float>(work / budget));
    if (work > budget) unit->late.fetch_add(1, std::memory_order_relaxed);
    if (timeStamp->mFlags & kAudioTimeStampWordClockTimeValid) {
      // The device's frame clock tells exactly which cycles it ran without us (32 bits, wrapping).
      const auto clock = static_cast<UInt32>(timeStamp->mWordClockTime);
      const UInt32 gap = clock - unit->nextWordClock;
      if (unit->lastStart != 0 && gap != 0 && gap < 0x80000000u)
        unit->skipped.fetch_add((gap + frames - 1) / frames, std::memory_order_relaxed);
      unit->nextWordClock = clock + frames;
    } else if (unit->lastStart != 0 && begin > unit->lastStart) {
      // Otherwise a gap of more than two and a half cycles between starts: the device went on without us.
      const double gap = static_cast<double>(begin - unit->lastStart) / budget;
      if (gap > 2.5) unit->skipped.fetch_add(static_cast<UInt64>(std::llround(gap)) - 1, std::memory_order_relaxed);
    }
  }
  unit->lastStart = begin;
  unit->cycles.fetch_add(1, std::memory_order_relaxed);

  unit->recorderInUse.store(true);
  if (Recorder* recorder = unit->recorder.load())
    recorder->Push(channels[0], channelCount > 1 ? channels[1] : channels[0], frames);
  unit->recorderInUse.store(false, std::memory_order_release);
}

// Denormals cost hundreds of cycles each in render code: flushed once per device cycle, for
// every unit the cycle renders. Once set the mode stays, and is then only read.
void FlushDenormals() {
  constexpr unsigned kFlushBits = 0x8040;  // FTZ | DAZ
  const unsigned mode = _mm_getcsr();
  if ((mode & kFlushBits) != kFlushBits) _mm_setcsr(mode | kFlushBits);
}

// The planes the input renders one slice into: straight into the device's where the cycle fits
// one slice and the device has the plane, else into the scratch planes. Planes past the first
// two start silent (an input that writes two leaves them so).
void SlicePlanes(OutputUnit* unit, UInt32 frames, UInt32 slice, float* const* channels, UInt32 channelCount,
                 AudioBuffer* buffers) {
  const bool fits = frames <= unit->maxFrames;
  for (UInt32 c = 0; c < unit->sourceChannels; ++c) {
    float* plane = fits && c < channelCount && channelCount >= 2 ? channels[c]
                                                                 : unit->scratch.data() + size_t{c} * unit->maxFrames;
    if (c >= 2) memset(plane, 0, slice * sizeof(float));
    buffers[c] = {1, slice * 4u, plane};
  }
}

// The input's planes onto the device's: each to its own where the device has it, the rest added
// to the device's in turn (channel c to c mod the device's count); planes the input lacks silenced.
void PlaceSlice(const AudioBuffer* buffers, UInt32 sources, float* const* channels, UInt32 channelCount, UInt32 done,
                UInt32 slice) {
  for (UInt32 c = 0; c < channelCount; ++c) {
    float* target = channels[c] + done;
    if (c >= sources)
      memset(target, 0, slice * sizeof(float));
    else if (buffers[c].mData != target)  // a unit may answer with buffers of its own
      memcpy(target, buffers[c].mData, slice * sizeof(float));
  }
  for (UInt32 c = channelCount; c < sources; ++c) {
    const auto* source = static_cast<const float*>(buffers[c].mData);
    float* target = channels[c % channelCount] + done;
    for (UInt32 f = 0; f < slice; ++f) target[f] += source[f];
  }
}

void RenderFromDevice(void* context, UInt32 frames, float* const* channels, UInt32 channelCount,
                      const AudioTimeStamp* timeStamp) {
  FlushDenormals();
  const UInt64 begin = mach_absolute_time();
  auto* unit = static_cast<OutputUnit*>(context);
  const AURenderCallbackStruct* input = unit->input.load(std::memory_order_acquire);
  const UInt32 sources = unit->sourceChannels;
  AudioTimeStamp cycleTime = *timeStamp;
  cycleTime.mSampleTime += unit->sampleOffset;
  timeStamp = &cycleTime;
  // A device cycle longer than a slice is rendered as several slices.
  for (UInt32 done = 0; done < frames;) {
    const UInt32 slice = std::min(frames - done, unit->maxFrames);
    struct {
      UInt32 mNumberBuffers;
      AudioBuffer mBuffers[kTBMostChannels];
    } list{sources, {}};
    SlicePlanes(unit, frames, slice, channels, channelCount, list.mBuffers);
    auto* buffers = reinterpret_cast<AudioBufferList*>(&list);
    AudioTimeStamp ts = *timeStamp;
    ts.mSampleTime += done;
    AudioUnitRenderActionFlags flags = 0;
    bool sound =
        input && input->inputProc && input->inputProc(input->inputProcRefCon, &flags, &ts, 0, slice, buffers) == noErr;
    for (UInt32 c = 0; c < sources; ++c) sound = sound && list.mBuffers[c].mData != nullptr;
    if (!sound) {
      for (UInt32 c = 0; c < channelCount; ++c) memset(channels[c] + done, 0, slice * sizeof(float));
    } else if (channelCount == 1 && sources == 2) {
      const auto* l = static_cast<const float*>(list.mBuffers[0].mData);
      const auto* r = static_cast<const float*>(list.mBuffers[1].mData);
      for (UInt32 f = 0; f < slice; ++f) channels[0][done + f] = l[f] + r[f];
    } else {
      PlaceSlice(list.mBuffers, sources, channels, channelCount, done, slice);
    }
    done += slice;
  }
  unit->nextSampleTime.store(cycleTime.mSampleTime + frames, std::memory_order_relaxed);
  ApplyVolume(unit, frames, channels, channelCount);
  Measure(unit, frames, channels, channelCount, begin, timeStamp);
}

OSStatus StartStream(OutputUnit* unit) {
  if (!unit->device) return kAudioHardwareBadDeviceError;
  hardware::RenderTarget target;
  target.render = &RenderFromDevice;
  target.context = unit;
  unit->rate = unit->device->SampleRate();
  unit->lastStart = 0;
  OSStatus status = unit->device->Start(target);
  unit->streamActive = status == noErr;
  return status;
}

void StopStream(OutputUnit* unit) {
  if (unit->device) unit->device->Stop();
  unit->streamActive = false;
}

OSStatus SwitchDevice(OutputUnit* unit, AudioDeviceID id) {
  auto device = hardware::FindDevice(id);
  if (!device) return kAudioHardwareBadDeviceError;
  if (id == unit->deviceId && device == unit->device) return noErr;
  const bool wasRunning = unit->running;
  StopStream(unit);
  // Reached before its rate is read (a JACK server the client moves to); one that cannot be
  // reached leaves the unit playing where it played.
  if (const OSStatus taken = device->Take(); taken != noErr) {
    if (wasRunning && unit->device && unit->device->Take() == noErr) StartStream(unit);
    return taken;
  }
  unit->sampleOffset = unit->nextSampleTime.load();
  if (unit->device) unit->device->Release();
  unit->device = device;
  unit->deviceId = id;
  device->SetOutputChannelNames(unit->channelNames);
  if (unit->hook) unit->hook(unit->hookContext);
  if (wasRunning) {
    OSStatus status = StartStream(unit);
    if (status != noErr) unit->running = false;
    return status;
  }
  return noErr;
}

// The device list changed: a unit whose device has gone plays on the Null Output, so that
// the graph keeps its clock; when a device of the lost one's name is listed again, it goes
// back to it. Main thread.
void DeviceListChanged(void* context) {
  auto* unit = static_cast<OutputUnit*>(context);
  AudioDeviceID target = kAudioDeviceUnknown;
  bool back = false;
  if (!hardware::FindDevice(unit->deviceId)) {
    if (unit->lostDevice.empty() && unit->device) unit->device->Name(&unit->lostDevice);
    target = unit->lostDevice.empty() ? kAudioDeviceUnknown : hardware::ListedDeviceNamed(unit->lostDevice);
    back = target != kAudioDeviceUnknown;
    if (!back) target = hardware::NullOutputDevice();
  } else if (!unit->lostDevice.empty()) {
    target = hardware::ListedDeviceNamed(unit->lostDevice);
    back = target != kAudioDeviceUnknown;
  }
  if (target == kAudioDeviceUnknown || target == unit->deviceId) return;
  unit->followingList = true;
  const OSStatus status = AudioUnitSetProperty(unit->instance, kAudioOutputUnitProperty_CurrentDevice,
                                               kAudioUnitScope_Global, 0, &target, sizeof target);
  unit->followingList = false;
  if (back && status == noErr) unit->lostDevice.clear();
}

void* Open(ComponentInstance instance) {
  auto* unit = new OutputUnit();
  unit->instance = instance;
  unit->deviceId = hardware::DefaultOutputDevice();
  unit->device = hardware::FindDevice(unit->deviceId);
  if (!unit->device) unit->deviceId = kAudioDeviceUnknown;
  unit->scratch.assign(static_cast<size_t>(unit->maxFrames) * unit->sourceChannels, 0.0f);
  hardware::AddDeviceListObserver(&DeviceListChanged, unit);
  return unit;
}

// Takes the recorder away from the audio thread; when it returns, Push is not running.
void Unpublish(OutputUnit* unit) {
  unit->recorder.store(nullptr);
  while (unit->recorderInUse.load()) std::this_thread::yield();
}

void Close(void* self) {
  auto* unit = static_cast<OutputUnit*>(self);
  hardware::RemoveDeviceListObserver(&DeviceListChanged, unit);
  StopStream(unit);
  Unpublish(unit);
  unit->recording.reset();
  if (unit->device) unit->device->Release();
  delete unit;
}

OSStatus Initialize(void* self) {
  auto* unit = static_cast<OutputUnit*>(self);
  unit->scratch.assign(static_cast<size_t>(unit->maxFrames) * unit->sourceChannels, 0.0f);
  return noErr;
}

OSStatus GetPropertyInfo(void*, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, UInt32* size,
                         Boolean* writable) {
  switch (id) {
    case kAudioOutputUnitProperty_CurrentDevice:
      *size = sizeof(AudioDeviceID), *writable = true;
      return noErr;
    case kAudioOutputUnitProperty_IsRunning:
      *size = sizeof(UInt32), *writable = false;
      return noErr;
    case kAudioUnitProperty_SetRenderCallback:
      *size = sizeof(AURenderCallbackStruct), *writable = true;
      return noErr;
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus GetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, void* data, UInt32* size) {
  auto* unit = static_cast<OutputUnit*>(self);
  UInt32 value;
  switch (id) {
    case kAudioOutputUnitProperty_CurrentDevice:
      value = unit->deviceId;
      break;
    case kAudioOutputUnitProperty_IsRunning:
      value = unit->running ? 1 : 0;
      break;
    default:
      return kAudioUnitErr_InvalidProperty;
  }
  if (*size < sizeof value) return kAudioUnitErr_InvalidPropertyValue;
  memcpy(data, &value, sizeof value);
  *size = sizeof value;
  return noErr;
}

OSStatus SetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, const void* data,
                     UInt32 size) {
  auto* unit = static_cast<OutputUnit*>(self);
  switch (id) {
    case kAudioOutputUnitProperty_CurrentDevice: {
      if (!data || size < sizeof(AudioDeviceID)) return kAudioUnitErr_InvalidPropertyValue;
      AudioDeviceID id;
      memcpy(&id, data, sizeof id);
      const OSStatus status = SwitchDevice(unit, id);
      if (status == noErr && !unit->followingList) unit->lostDevice.clear();  // chosen from outside: that one it is
      return status;
    }
    case kAudioUnitProperty_SetRenderCallback: {
      if (!data || size < sizeof(AURenderCallbackStruct)) return kAudioUnitErr_InvalidPropertyValue;
      auto callback = std::make_unique<AURenderCallbackStruct>();
      memcpy(callback.get(), data, sizeof(AURenderCallbackStruct));
      unit->input.store(callback.get(), std::memory_order_release);
      unit->callbacks.push_back(std::move(callback));
      return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
      // Only while uninitialised (the toolbox refuses it otherwise), so no cycle runs.
      UInt32 frames;
      memcpy(&frames, data, sizeof frames);
      if (unit->streamActive) return kAudioUnitErr_Initialized;
      unit->maxFrames = frames;
      unit->scratch.assign(static_cast<size_t>(frames) * unit->sourceChannels, 0.0f);
      return noErr;
    }
    case kAudioUnitProperty_StreamFormat:
    case kAudioUnitProperty_SampleRate:
      return noErr;
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus GetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                      AudioUnitParameterValue* outValue) {
  if (id != kHALOutputParam_Volume || scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidParameter;
  *outValue = static_cast<OutputUnit*>(self)->volume.load(std::memory_order_relaxed);
  return noErr;
}

OSStatus SetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                      AudioUnitParameterValue value, UInt32) {
  if (id != kHALOutputParam_Volume || scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidParameter;
  if (!(value >= 0.0f && value <= kHALOutputVolumeMaximum)) return kAudioUnitErr_InvalidPropertyValue;
  static_cast<OutputUnit*>(self)->volume.store(value, std::memory_order_relaxed);
  return noErr;
}

OSStatus Render(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*,
                const KvMIDIMessage*, UInt32) {
  // The device pulls the output unit; nothing renders it from outside.
  return kAudioUnitErr_CannotDoInCurrentContext;
}

const KvAudioUnitInterface kInterface = {
    sizeof(KvAudioUnitInterface),
    0,
    &Initialize,
    nullptr,
    &GetPropertyInfo,
    &GetProperty,
    &SetProperty,
    &GetParameter,
    &SetParameter,
    &Render,
    nullptr,
};

const KvComponentEntry kEntries[] = {
    {kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, "Korvani: Output",
     kKvAudioUnitInterface, &kInterface, &Open, &Close},
};

const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};

OutputUnit* OutputOf(const components::InstanceGuard& guard) {
  if (!guard.valid() || guard.component()->entry.interface != &kInterface) return nullptr;
  return static_cast<OutputUnit*>(guard.self());
}

// What a call on the output unit answers when given something else: another unit or none.
OSStatus NotAnOutputUnit(const components::InstanceGuard& guard) {
  return guard.valid() ? OSStatus(kAudioUnitErr_InvalidProperty) : OSStatus(badComponentInstance);
}

}  // namespace

bool IsOutputUnit(AudioUnit unit) {
  components::InstanceGuard guard(unit);
  return OutputOf(guard) != nullptr;
}

void SetOutputChannelNames(AudioUnit unit, const std::vector<std::string>& names) {
  components::InstanceGuard guard(unit);
  OutputUnit* output = OutputOf(guard);
  if (!output || output->channelNames == names) return;
  std::lock_guard<std::recursive_mutex> lock(StateOf(guard)->control);
  const bool wasActive = output->streamActive;
  StopStream(output);
  output->channelNames = names;
  output->sourceChannels = std::max<UInt32>(2, static_cast<UInt32>(std::min<size_t>(names.size(), kTBMostChannels)));
  output->scratch.assign(static_cast<size_t>(output->maxFrames) * output->sourceChannels, 0.0f);
  if (output->device) output->device->SetOutputChannelNames(names);
  if (wasActive && StartStream(output) != noErr) output->running = false;
}

void SetOutputDeviceChangeHook(AudioUnit unit, void (*hook)(void*), void* context) {
  components::InstanceGuard guard(unit);
  if (OutputUnit* output = OutputOf(guard)) {
    output->hook = hook;
    output->hookContext = context;
  }
}

}  // namespace tb::audiounit

namespace tb::components {
const KvComponentList* OutputUnitComponents() { return &audiounit::kList; }
}  // namespace tb::components

using namespace tb::audiounit;

extern "C" {

OSStatus AudioOutputUnitStart(AudioUnit outputUnit) {
  tb::components::InstanceGuard guard(outputUnit);
  OutputUnit* unit = OutputOf(guard);
  if (!unit) return NotAnOutputUnit(guard);
  UnitState* state = StateOf(guard);
  std::lock_guard<std::recursive_mutex> lock(state->control);
  if (unit->running) return noErr;
  if (!state->initialized) return kAudioUnitErr_Uninitialized;
  unit->sampleOffset = 0;
  OSStatus status = StartStream(unit);
  if (status == noErr) unit->running = true;
  return status;
}

OSStatus TBOutputUnitGetMeters(AudioUnit outputUnit, TBOutputMeters* out) {
  if (!out) return paramErr;
  tb::components::InstanceGuard guard(outputUnit);
  OutputUnit* unit = OutputOf(guard);
  if (!unit) return NotAnOutputUnit(guard);
  for (int c = 0; c < 2; ++c) {
    out->peak[c] = unit->peak[c].exchange(0.0f, std::memory_order_relaxed);
    out->clipped[c] = unit->clipped[c].exchange(false, std::memory_order_relaxed);
  }
  out->peakLoad = unit->peakLoad.exchange(0.0f, std::memory_order_relaxed);
  out->cycles = unit->cycles.load(std::memory_order_relaxed);
  out->workNanoseconds = unit->workNanos.load(std::memory_order_relaxed);
  out->budgetNanoseconds = unit->budgetNanos.load(std::memory_order_relaxed);
  out->late = unit->late.load(std::memory_order_relaxed);
  out->skipped = unit->skipped.load(std::memory_order_relaxed);
  return noErr;
}

OSStatus TBOutputUnitGetChannels(AudioUnit outputUnit, UInt32* outInputChannels, UInt32* outDeviceChannels) {
  if (!outInputChannels || !outDeviceChannels) return paramErr;
  tb::components::InstanceGuard guard(outputUnit);
  OutputUnit* unit = OutputOf(guard);
  if (!unit) return NotAnOutputUnit(guard);
  std::lock_guard<std::recursive_mutex> lock(StateOf(guard)->control);
  *outInputChannels = unit->sourceChannels;
  *outDeviceChannels = unit->device ? unit->device->OutputChannels() : 0;
  return noErr;
}

OSStatus TBOutputUnitStartRecording(AudioUnit outputUnit, const char* path, UInt32 fileType) {
  if (!path || !*path) return paramErr;
  tb::components::InstanceGuard guard(outputUnit);
  OutputUnit* unit = OutputOf(guard);
  if (!unit) return NotAnOutputUnit(guard);
  UnitState* state = StateOf(guard);
  std::lock_guard<std::recursive_mutex> lock(state->control);
  if (unit->recording && !unit->recording->Done() && !unit->recording->Failed())
    return kTBRecordingErr_AlreadyRecording;
  Unpublish(unit);
  unit->recording.reset();
  const double rate = unit->device ? unit->device->SampleRate() : state->format.mSampleRate;
  unit->recordingError.clear();
  unit->recording = Recorder::Open(path, fileType, rate, &unit->recordingError);
  if (!unit->recording) return kTBRecordingErr_CannotCreateFile;
  unit->recorder.store(unit->recording.get());
  return noErr;
}

OSStatus TBOutputUnitStopRecording(AudioUnit outputUnit) {
  tb::components::InstanceGuard guard(outputUnit);
  OutputUnit* unit = OutputOf(guard);
  if (!unit) return NotAnOutputUnit(guard);
  UnitState* state = StateOf(guard);
  std::lock_guard<std::recursive_mutex> lock(state->control);
  if (!unit->recording) return kTBRecordingErr_NotRecording;
  const bool failed = unit->recording->Failed();
  Unpublish(unit);
  unit->recording->Finish();
  if (failed) {
    unit->recording.reset();  // the failure has been seen
    return kTBRecordingErr_NotRecording;
  }
  return noErr;
}

OSStatus TBOutputUnitGetRecordingState(AudioUnit outputUnit, TBRecordingState* out) {
  if (!out) return paramErr;
  tb::components::InstanceGuard guard(outputUnit);
  OutputUnit* unit = OutputOf(guard);
  if (!unit) return NotAnOutputUnit(guard);
  *out = TBRecordingState{};
  const Recorder* r = unit->recording.get();
  std::string message = unit->recordingError;
  if (r) {
    out->failed = r->Failed();
    out->recording = !out->failed && !r->Done();
    out->frames = out->recording ? r->FramesPushed() : r->FramesWritten();
    out->sampleRate = r->SampleRate();
    snprintf(out->path, sizeof out->path, "%s", r->Path().c_str());
    if (out->failed) message = r->Message();
  }
  snprintf(out->message, sizeof out->message, "%s", message.c_str());
  return noErr;
}

OSStatus AudioOutputUnitStop(AudioUnit outputUnit) {
  tb::components::InstanceGuard guard(outputUnit);
  OutputUnit* unit = OutputOf(guard);
  if (!unit) return NotAnOutputUnit(guard);
  UnitState* state = StateOf(guard);
  std::lock_guard<std::recursive_mutex> lock(state->control);
  StopStream(unit);
  unit->running = false;
  return noErr;
}

}  // extern "C"
