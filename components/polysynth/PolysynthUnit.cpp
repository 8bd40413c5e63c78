#include "PolysynthUnit.h"

#include <algorithm>
#include <cstring>

#include "toolbox/AudioFormat.h"

namespace polysynth {
namespace {

PolysynthUnit* Self(void* self) { return static_cast<PolysynthUnit*>(self); }

AudioUnitParameterUnit ToolboxUnit(ParamUnit unit) {
  switch (unit) {
    case ParamUnit::Indexed: return kAudioUnitParameterUnit_Indexed;
    case ParamUnit::Percent: return kAudioUnitParameterUnit_Percent;
    case ParamUnit::Seconds: return kAudioUnitParameterUnit_Seconds;
    case ParamUnit::Hertz: return kAudioUnitParameterUnit_Hertz;
    case ParamUnit::Cents: return kAudioUnitParameterUnit_Cents;
    case ParamUnit::Semitones: return kAudioUnitParameterUnit_RelativeSemiTones;
    case ParamUnit::Decibels: return kAudioUnitParameterUnit_Decibels;
    case ParamUnit::Octaves: return kAudioUnitParameterUnit_Octaves;
    default: return kAudioUnitParameterUnit_Generic;
  }
}

UInt32 ClumpOf(const char* group) {
  static const char* const kGroups[] = {"Oscillators", "Filter", "Filter Envelope", "Amp Envelope", "LFO", "Output"};
  for (UInt32 i = 0; i < std::size(kGroups); ++i)
    if (std::strcmp(kGroups[i], group) == 0) return i + 1;
  return 0;
}

// The size of each property, 0 when the unit does not have it in that scope.
UInt32 PropertySize(AudioUnitPropertyID id, AudioUnitScope scope) {
  switch (id) {
    case kAudioUnitProperty_SampleRate: return scope == kAudioUnitScope_Input ? 0 : sizeof(Float64);
    case kAudioUnitProperty_ParameterList:
      return scope == kAudioUnitScope_Global ? kParamCount * sizeof(AudioUnitParameterID) : 0;
    case kAudioUnitProperty_ParameterInfo: return scope == kAudioUnitScope_Global ? sizeof(AudioUnitParameterInfo) : 0;
    case kAudioUnitProperty_StreamFormat:
      return scope == kAudioUnitScope_Output ? sizeof(AudioStreamBasicDescription) : 0;
    case kAudioUnitProperty_ElementCount: return sizeof(UInt32);
    case kAudioUnitProperty_Latency: return scope == kAudioUnitScope_Global ? sizeof(Float64) : 0;
    case kAudioUnitProperty_MaximumFramesPerSlice: return scope == kAudioUnitScope_Global ? sizeof(UInt32) : 0;
    case kAudioUnitProperty_GetUIComponentList:
      return scope == kAudioUnitScope_Global ? sizeof(ComponentDescription) : 0;
    case kAudioUnitProperty_ParameterStringFromValue:
      return scope == kAudioUnitScope_Global ? sizeof(AudioUnitParameterStringFromValue) : 0;
    default: return 0;
  }
}

}  // namespace

PolysynthUnit::PolysynthUnit() { AllocateBuffers(); }

void PolysynthUnit::AllocateBuffers() { mScratch.assign(static_cast<size_t>(mMaxFrames) * 2, 0.0f); }

OSStatus PolysynthUnit::Initialize() {
  mInitialized = true;
  return noErr;
}

OSStatus PolysynthUnit::Uninitialize() {
  mInitialized = false;
  mEngine.Reset();
  return noErr;
}

OSStatus PolysynthUnit::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement,
                                        UInt32* outSize, Boolean* outWritable) {
  if (scope > kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
  const UInt32 size = PropertySize(id, scope);
  if (size == 0) return kAudioUnitErr_InvalidProperty;
  if (outSize) *outSize = size;
  if (outWritable)
    *outWritable = id == kAudioUnitProperty_SampleRate || id == kAudioUnitProperty_StreamFormat ||
                   id == kAudioUnitProperty_MaximumFramesPerSlice;
  return noErr;
}

OSStatus PolysynthUnit::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                    void* data, UInt32* ioSize) {
  if (scope > kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
  const UInt32 size = PropertySize(id, scope);
  if (size == 0) return kAudioUnitErr_InvalidProperty;
  if (!data || !ioSize || *ioSize < size) return paramErr;
  *ioSize = size;
  switch (id) {
    case kAudioUnitProperty_SampleRate: {
      const Float64 rate = mEngine.sampleRate();
      std::memcpy(data, &rate, sizeof rate);
      return noErr;
    }
    case kAudioUnitProperty_ParameterList: {
      auto* ids = static_cast<AudioUnitParameterID*>(data);
      for (UInt32 i = 0; i < kParamCount; ++i) ids[i] = i;
      return noErr;
    }
    case kAudioUnitProperty_ParameterInfo: {
      if (element >= kParamCount) return kAudioUnitErr_InvalidParameter;
      const ParamSpec& spec = Spec(element);
      AudioUnitParameterInfo info{};
      std::strncpy(info.name, spec.name, sizeof info.name - 1);
      info.clumpID = ClumpOf(spec.group);
      info.cfNameString = CFStringCreateWithCString(nullptr, spec.name, kCFStringEncodingUTF8);
      info.unit = ToolboxUnit(spec.unit);
      info.minValue = spec.minValue;
      info.maxValue = spec.maxValue;
      info.defaultValue = spec.defaultValue;
      info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                   kAudioUnitParameterFlag_HasCFNameString;
      if (spec.valueNames) info.flags |= kAudioUnitParameterFlag_ValuesHaveStrings;
      if (spec.logarithmic) info.flags |= kAudioUnitParameterFlag_DisplayLogarithmic;
      std::memcpy(data, &info, sizeof info);
      return noErr;
    }
    case kAudioUnitProperty_StreamFormat: {
      if (element != 0) return kAudioUnitErr_InvalidElement;
      const AudioStreamBasicDescription f = TBCanonicalStreamFormat(mEngine.sampleRate(), mChannels);
      std::memcpy(data, &f, sizeof f);
      return noErr;
    }
    case kAudioUnitProperty_ElementCount: {
      const UInt32 count = scope == kAudioUnitScope_Input ? 0 : 1;
      std::memcpy(data, &count, sizeof count);
      return noErr;
    }
    case kAudioUnitProperty_Latency: {
      const Float64 latency = 0;
      std::memcpy(data, &latency, sizeof latency);
      return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: std::memcpy(data, &mMaxFrames, sizeof mMaxFrames); return noErr;
    case kAudioUnitProperty_GetUIComponentList: {
      const ComponentDescription view{kAudioUnitCarbonViewComponentType, kViewSubtype, kManufacturer, 0, 0};
      std::memcpy(data, &view, sizeof view);
      return noErr;
    }
    case kAudioUnitProperty_ParameterStringFromValue: {
      auto* request = static_cast<AudioUnitParameterStringFromValue*>(data);
      if (request->inParamID >= kParamCount) return kAudioUnitErr_InvalidParameter;
      const float value = request->inValue ? *request->inValue : mEngine.GetParameter(request->inParamID);
      char text[64];
      FormatValue(request->inParamID, value, text, sizeof text);
      request->outString = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
      return noErr;
    }
    default: return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus PolysynthUnit::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                    const void* data, UInt32 size) {
  if (scope > kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
  if (PropertySize(id, scope) == 0) return kAudioUnitErr_InvalidProperty;
  if (!data) return paramErr;
  switch (id) {
    case kAudioUnitProperty_SampleRate: {
      if (size < sizeof(Float64)) return paramErr;
      Float64 rate;
      std::memcpy(&rate, data, sizeof rate);
      if (!TBSampleRateSupported(rate)) return kAudioUnitErr_InvalidPropertyValue;
      mEngine.SetSampleRate(rate);
      return noErr;
    }
    case kAudioUnitProperty_StreamFormat: {
      if (size < sizeof(AudioStreamBasicDescription)) return paramErr;
      if (element != 0) return kAudioUnitErr_InvalidElement;
      AudioStreamBasicDescription f;
      std::memcpy(&f, data, sizeof f);
      if (!TBIsCanonicalStreamFormat(f) || f.mChannelsPerFrame < 1 || f.mChannelsPerFrame > 2)
        return kAudioUnitErr_FormatNotSupported;
      if (mInitialized && f.mChannelsPerFrame != mChannels) return kAudioUnitErr_Initialized;
      mChannels = f.mChannelsPerFrame;
      mEngine.SetSampleRate(f.mSampleRate);
      return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
      if (size < sizeof(UInt32)) return paramErr;
      UInt32 frames;
      std::memcpy(&frames, data, sizeof frames);
      if (frames < 1 || frames > 65536) return kAudioUnitErr_InvalidPropertyValue;
      mMaxFrames = frames;
      AllocateBuffers();
      return noErr;
    }
    default: return kAudioUnitErr_PropertyNotWritable;
  }
}

OSStatus PolysynthUnit::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitParameterValue* value) {
  if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
  if (id >= kParamCount) return kAudioUnitErr_InvalidParameter;
  if (!value) return paramErr;
  *value = mEngine.GetParameter(id);
  return noErr;
}

OSStatus PolysynthUnit::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitParameterValue value) {
  if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
  if (id >= kParamCount) return kAudioUnitErr_InvalidParameter;
  mEngine.SetParameter(id, value);
  return noErr;
}

OSStatus PolysynthUnit::Render(AudioUnitRenderActionFlags* flags, UInt32 bus, UInt32 frames, AudioBufferList* ioData,
                               const KvMIDIMessage* messages, UInt32 messageCount) {
  if (!mInitialized) return kAudioUnitErr_Uninitialized;
  if (bus != 0) return kAudioUnitErr_InvalidElement;
  if (!ioData || ioData->mNumberBuffers < 1) return paramErr;
  if (frames > mMaxFrames) return kAudioUnitErr_TooManyFramesToProcess;
  AudioBuffer* buffers = ioData->mBuffers;
  const UInt32 bytes = frames * sizeof(float);
  // Null buffers get the unit's own (it has two); a caller's buffer must hold the frames.
  for (UInt32 i = 0; i < ioData->mNumberBuffers; ++i) {
    if (!buffers[i].mData && i >= 2) return paramErr;
    if (!buffers[i].mData)
      buffers[i].mData = &mScratch[static_cast<size_t>(i) * mMaxFrames];
    else if (buffers[i].mDataByteSize < bytes)
      return paramErr;
    buffers[i].mDataByteSize = bytes;
  }
  float* left = static_cast<float*>(buffers[0].mData);
  float* right = ioData->mNumberBuffers > 1 ? static_cast<float*>(buffers[1].mData) : &mScratch[mMaxFrames];
  if (right == left) right = &mScratch[mMaxFrames];
  mEngine.Render(left, right, frames, messages, messageCount);
  if (ioData->mNumberBuffers == 1)
    for (UInt32 i = 0; i < frames; ++i) left[i] = 0.5f * (left[i] + right[i]);
  for (UInt32 i = 2; i < ioData->mNumberBuffers; ++i) std::memset(buffers[i].mData, 0, bytes);
  if (flags) *flags &= ~kAudioUnitRenderAction_OutputIsSilence;
  return noErr;
}

OSStatus PolysynthUnit::Reset() {
  mEngine.Reset();
  return noErr;
}

const KvAudioUnitInterface PolysynthUnit::kInterface = {
    sizeof(KvAudioUnitInterface),
    1,
    [](void* s) { return Self(s)->Initialize(); },
    [](void* s) { return Self(s)->Uninitialize(); },
    [](void* s, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement el, UInt32* size, Boolean* w) {
      return Self(s)->GetPropertyInfo(id, scope, el, size, w);
    },
    [](void* s, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement el, void* data, UInt32* size) {
      return Self(s)->GetProperty(id, scope, el, data, size);
    },
    [](void* s, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement el, const void* data, UInt32 size) {
      return Self(s)->SetProperty(id, scope, el, data, size);
    },
    [](void* s, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement, AudioUnitParameterValue* v) {
      return Self(s)->GetParameter(id, scope, v);
    },
    [](void* s, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement, AudioUnitParameterValue v, UInt32) {
      return Self(s)->SetParameter(id, scope, v);
    },
    [](void* s, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32 bus, UInt32 frames,
       AudioBufferList* io, const KvMIDIMessage* messages, UInt32 count) {
      return Self(s)->Render(flags, bus, frames, io, messages, count);
    },
    [](void* s, AudioUnitScope, AudioUnitElement) { return Self(s)->Reset(); },
};

const KvComponentEntry PolysynthUnit::kEntry = {
    kType,
    kSubtype,
    kManufacturer,
    0,
    "Korvani: Polysynth",
    kKvAudioUnitInterface,
    &PolysynthUnit::kInterface,
    [](ComponentInstance) -> void* { return new (std::nothrow) PolysynthUnit(); },
    [](void* s) { delete Self(s); },
};

}  // namespace polysynth
