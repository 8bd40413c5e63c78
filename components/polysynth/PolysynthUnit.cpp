/*
 * Puts the synthesizer engine behind the toolbox's C table of audio unit calls: the lambdas in
 * kInterface recover the object from the opaque pointer, and its methods check their arguments
 * before they pass anything on. The engine holds the parameter values and the sample rate; the
 * unit itself holds the channel count, the frame limit, the scratch buffers and the view's flag.
 * The three property calls share PropertySize as their gate for which property exists in which
 * scope. Render is refused until Initialize has run. Preset loads are noticed by comparing the
 * engine's load counter with the last count reported, so the property, parameter and MIDI paths
 * share one notification.
 */
#include "PolysynthUnit.h"

#include <algorithm>
#include <cmath>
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
    // A unit added to ParamUnit without a case here is shown as a plain number.
    default: return kAudioUnitParameterUnit_Generic;
  }
}

// The order matters: a group's place in this list, counted from 1, is the clump ID the host sees,
// so moving an entry renumbers the groups.
const char* const kGroups[] = {"Oscillators", "Filter", "Filter Envelope", "Amp Envelope", "LFO", "Output"};

// The group is matched by its text, so a spec must spell it exactly as in kGroups. "LFO" at index
// 4 gives 5; a name not in the list gives 0, which GetProperty does not accept as a clump to be
// named.
UInt32 ClumpOf(const char* group) {
  for (UInt32 i = 0; i < std::size(kGroups); ++i)
    if (std::strcmp(kGroups[i], group) == 0) return i + 1;
  return 0;
}

// The size of each property, 0 when the unit does not have it in that scope.
UInt32 PropertySize(AudioUnitPropertyID id, AudioUnitScope scope) {
  switch (id) {
    // The instrument has no input, so a rate exists only for the unit as a whole and for its
    // output.
    case kAudioUnitProperty_SampleRate: return scope == kAudioUnitScope_Input ? 0 : sizeof(Float64);
    case kAudioUnitProperty_ParameterList:
      return scope == kAudioUnitScope_Global ? kParamCount * sizeof(AudioUnitParameterID) : 0;
    case kAudioUnitProperty_ParameterInfo: return scope == kAudioUnitScope_Global ? sizeof(AudioUnitParameterInfo) : 0;
    case kAudioUnitProperty_StreamFormat:
      return scope == kAudioUnitScope_Output ? sizeof(AudioStreamBasicDescription) : 0;
    // Answered in input scope too, where GetProperty reports 0 elements; the callers have already
    // turned away scopes beyond output.
    case kAudioUnitProperty_ElementCount: return sizeof(UInt32);
    case kAudioUnitProperty_Latency: return scope == kAudioUnitScope_Global ? sizeof(Float64) : 0;
    case kAudioUnitProperty_MaximumFramesPerSlice: return scope == kAudioUnitScope_Global ? sizeof(UInt32) : 0;
    case kAudioUnitProperty_GetUIComponentList:
      return scope == kAudioUnitScope_Global ? sizeof(ComponentDescription) : 0;
    case kAudioUnitProperty_ParameterClumpName:
      return scope == kAudioUnitScope_Global ? sizeof(AudioUnitParameterNameInfo) : 0;
    case kAudioUnitProperty_ParameterStringFromValue:
      return scope == kAudioUnitScope_Global ? sizeof(AudioUnitParameterStringFromValue) : 0;
    case kAudioUnitProperty_ClassInfo:
    case kAudioUnitProperty_FactoryPresets: return scope == kAudioUnitScope_Global ? sizeof(CFTypeRef) : 0;
    case kAudioUnitProperty_PresentPreset: return scope == kAudioUnitScope_Global ? sizeof(AUPreset) : 0;
    case PolysynthUnit::kAdvancedShownProperty: return scope == kAudioUnitScope_Global ? sizeof(UInt32) : 0;
    case PolysynthUnit::kFilterEnvelopeProperty: return scope == kAudioUnitScope_Global ? sizeof(Float32) : 0;
    default: return 0;
  }
}

// The state dictionary's keys. Parameters go by name, so that a later version with more
// parameters still reads an older state.
const CFStringRef kStateVersionKey = CFSTR("version");
const CFStringRef kStatePresetKey = CFSTR("preset");
const CFStringRef kStateAdvancedKey = CFSTR("advancedShown");
const CFStringRef kStateParametersKey = CFSTR("parameters");
constexpr SInt32 kStateVersion = 1;

// The type must match what value points to, since the void pointer hides a mismatch from the
// compiler. The dictionary keeps its own reference to the number, so the one made here is
// released.
void SetNumber(CFMutableDictionaryRef dictionary, CFStringRef key, CFNumberType type, const void* value) {
  CFNumberRef number = CFNumberCreate(nullptr, type, value);
  CFDictionarySetValue(dictionary, key, number);
  CFRelease(number);
}

// A number from the state as a float; false when it is missing or not a number.
bool GetFloat(CFDictionaryRef dictionary, CFStringRef key, float* value) {
  CFTypeRef number = CFDictionaryGetValue(dictionary, key);
  // On failure the caller's value stays as it was. RestoreState depends on this: it puts the
  // default in first and lets the state overwrite it.
  if (!number || CFGetTypeID(number) != CFNumberGetTypeID()) return false;
  Float64 v;
  // CFNumber converts between its types, so the preset and the flag, written as 32-bit integers,
  // are read the same way as the parameters, written as 64-bit floats.
  CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberFloat64Type, &v);
  *value = static_cast<float>(v);
  return true;
}

}  // namespace

// The count starts at whatever the engine has reached once it is built, so a load during its
// construction is not announced as a change. This needs mEngine to stay declared before
// mReportedPresetLoads, because members are initialized in the order of their declaration.
PolysynthUnit::PolysynthUnit(ComponentInstance instance)
    : mInstance(instance), mReportedPresetLoads(mEngine.PresetLoads()) {
  AllocateBuffers();
}

void PolysynthUnit::ReportPresetLoads() {
  const uint32_t loads = mEngine.PresetLoads();
  // The exchange settles which caller reports. If render and a setter both see the count go from 4
  // to 5, the first gets 4 back and notifies, the second gets 5 back and stays quiet. Several
  // loads between two calls make a single notification.
  if (mInstance == nullptr || mReportedPresetLoads.exchange(loads, std::memory_order_acq_rel) == loads) return;
  TBAudioUnitPropertyChanged(mInstance, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0);
}

// Both channels lie in one block, the right one starting at index mMaxFrames: the default of 4096
// frames gives 8192 floats. The split moves with mMaxFrames, so this must run after each change of
// it.
void PolysynthUnit::AllocateBuffers() { mScratch.assign(static_cast<size_t>(mMaxFrames) * 2, 0.0f); }

// The buffers exist since the constructor, so only the flag changes: it opens Render and fixes the
// channel count until Uninitialize.
OSStatus PolysynthUnit::Initialize() {
  mInitialized = true;
  return noErr;
}

OSStatus PolysynthUnit::Uninitialize() {
  mInitialized = false;
  mEngine.Reset();
  return noErr;
}

// The caller owns the dictionary returned and has to release it; GetProperty hands that duty on to
// whoever asked for the class info.
CFDictionaryRef PolysynthUnit::CopyState() const {
  CFMutableDictionaryRef state = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                           &kCFTypeDictionaryValueCallBacks);
  CFMutableDictionaryRef parameters = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
  SetNumber(state, kStateVersionKey, kCFNumberSInt32Type, &kStateVersion);
  const SInt32 preset = static_cast<SInt32>(mEngine.GetParameter(kPreset));
  SetNumber(state, kStatePresetKey, kCFNumberSInt32Type, &preset);
  const SInt32 advanced = mAdvancedShown ? 1 : 0;
  SetNumber(state, kStateAdvancedKey, kCFNumberSInt32Type, &advanced);
  for (UInt32 id = 0; id < kParamCount; ++id) {
    // The preset is stored under its own key because RestoreState has to apply it before the other
    // parameters, whose values it replaces.
    if (id == kPreset) continue;
    CFStringRef name = CFStringCreateWithCString(nullptr, Spec(id).name, kCFStringEncodingUTF8);
    const Float64 value = mEngine.GetParameter(id);
    SetNumber(parameters, name, kCFNumberFloat64Type, &value);
    CFRelease(name);
  }
  CFDictionarySetValue(state, kStateParametersKey, parameters);
  CFRelease(parameters);
  return state;
}

// The state is whole: a parameter it does not name takes its default, a name it does not know is
// passed over. Anything but a dictionary is refused and changes nothing.
OSStatus PolysynthUnit::RestoreState(CFTypeRef state) {
  if (!state || CFGetTypeID(state) != CFDictionaryGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;
  const auto dictionary = static_cast<CFDictionaryRef>(state);
  CFTypeRef parameters = CFDictionaryGetValue(dictionary, kStateParametersKey);
  // Checked before the engine is touched, so a state with a malformed parameter entry is refused
  // whole. A missing entry is accepted and puts the parameters at their defaults.
  if (parameters && CFGetTypeID(parameters) != CFDictionaryGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;
  // A state without a usable preset number counts as preset 0.
  float preset = 0;
  GetFloat(dictionary, kStatePresetKey, &preset);
  mEngine.SetParameter(kPreset, preset);  // records the preset (its values are replaced below)
  float advanced = 0;
  mAdvancedShown = GetFloat(dictionary, kStateAdvancedKey, &advanced) && advanced != 0;
  for (UInt32 id = 0; id < kParamCount; ++id) {
    if (id == kPreset) continue;
    float value = Spec(id).defaultValue;
    if (parameters) {
      CFStringRef name = CFStringCreateWithCString(nullptr, Spec(id).name, kCFStringEncodingUTF8);
      GetFloat(static_cast<CFDictionaryRef>(parameters), name, &value);
      CFRelease(name);
    }
    mEngine.SetParameter(id, value);
  }
  return noErr;
}

OSStatus PolysynthUnit::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement,
                                        UInt32* outSize, Boolean* outWritable) {
  // One comparison is enough because the global and input scopes are numbered below the output
  // scope.
  if (scope > kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
  const UInt32 size = PropertySize(id, scope);
  if (size == 0) return kAudioUnitErr_InvalidProperty;
  if (outSize) *outSize = size;
  // This is a list of exceptions: a new property counts as writable until it is named here. What
  // remains must match the cases SetProperty handles: sample rate, stream format, maximum frames,
  // class info, present preset and the advanced flag.
  if (outWritable)
    *outWritable = id != kAudioUnitProperty_ParameterList && id != kAudioUnitProperty_ParameterInfo &&
                   id != kAudioUnitProperty_ElementCount && id != kAudioUnitProperty_Latency &&
                   id != kAudioUnitProperty_GetUIComponentList && id != kAudioUnitProperty_FactoryPresets &&
                   id != kAudioUnitProperty_ParameterStringFromValue &&
                   id != kAudioUnitProperty_ParameterClumpName && id != kFilterEnvelopeProperty;
  return noErr;
}

OSStatus PolysynthUnit::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                    void* data, UInt32* ioSize) {
  if (scope > kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
  const UInt32 size = PropertySize(id, scope);
  if (size == 0) return kAudioUnitErr_InvalidProperty;
  // ioSize brings in the room at data and takes back the property's size. A buffer that is too
  // small is refused, not filled in part.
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
      // For this property the element carries the parameter's ID.
      if (element >= kParamCount) return kAudioUnitErr_InvalidParameter;
      const ParamSpec& spec = Spec(element);
      AudioUnitParameterInfo info{};
      // The struct starts zeroed and the last byte is never written, so a name too long for the
      // field is cut but still terminated. The full name goes into cfNameString.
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
      // The format is not stored but built from the engine's rate and the channel count, so a rate
      // set through either property shows in both.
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
    case kAudioUnitProperty_ParameterClumpName: {
      auto* request = static_cast<AudioUnitParameterNameInfo*>(data);
      // The request goes both ways: the ID is read from the caller's struct and the name is put
      // into the same struct. inID is signed, so the lower bound also stops negative numbers from
      // becoming an index; 1 gives "Oscillators" and 6 gives "Output".
      if (request->inID < 1 || request->inID > static_cast<SInt32>(std::size(kGroups)))
        return kAudioUnitErr_InvalidPropertyValue;
      request->outName = CFStringCreateWithCString(nullptr, kGroups[request->inID - 1], kCFStringEncodingUTF8);
      return noErr;
    }
    case kAudioUnitProperty_ParameterStringFromValue: {
      auto* request = static_cast<AudioUnitParameterStringFromValue*>(data);
      if (request->inParamID >= kParamCount) return kAudioUnitErr_InvalidParameter;
      // Without a value from the caller the text describes the parameter as it stands now.
      const float value = request->inValue ? *request->inValue : mEngine.GetParameter(request->inParamID);
      char text[64];
      FormatValue(request->inParamID, value, text, sizeof text);
      request->outString = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
      return noErr;
    }
    case kAudioUnitProperty_ClassInfo: {
      const CFPropertyListRef state = CopyState();
      std::memcpy(data, &state, sizeof state);
      return noErr;
    }
    case kAudioUnitProperty_FactoryPresets: {
      // The entries are plain names, not AUPreset records. A name's index is the number that
      // PresentPreset takes and returns. The array retains each name, so the loop releases its own
      // reference.
      CFMutableArrayRef presets = CFArrayCreateMutable(nullptr, kPresetCount, &kCFTypeArrayCallBacks);
      for (int i = 0; i < kPresetCount; ++i) {
        CFStringRef name = CFStringCreateWithCString(nullptr, FactoryPreset(i).name, kCFStringEncodingUTF8);
        CFArrayAppendValue(presets, name);
        CFRelease(name);
      }
      const CFArrayRef list = presets;
      std::memcpy(data, &list, sizeof list);
      return noErr;
    }
    case kAudioUnitProperty_PresentPreset: {
      AUPreset preset{static_cast<SInt32>(mEngine.GetParameter(kPreset)), nullptr};
      preset.presetName = CFStringCreateWithCString(nullptr, FactoryPreset(preset.presetNumber).name,
                                                    kCFStringEncodingUTF8);
      std::memcpy(data, &preset, sizeof preset);
      return noErr;
    }
    case kFilterEnvelopeProperty: {
      const float level = mEngine.FilterEnvelopeNow();
      // The engine reports a negative level while no note plays. That becomes NaN, because 0 is a
      // real answer: a note whose envelope does not shift the cutoff. A level of 0.5 with an
      // amount of 2 gives a shift of 1 octave.
      const Float32 octaves = level < 0 ? NAN : level * mEngine.GetParameter(kFilterEnvAmount);
      std::memcpy(data, &octaves, sizeof octaves);
      return noErr;
    }
    case kAdvancedShownProperty: {
      const UInt32 shown = mAdvancedShown ? 1 : 0;
      std::memcpy(data, &shown, sizeof shown);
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
      // While the unit is initialized a new format may change the rate but not the channel count;
      // going from stereo to mono needs Uninitialize first.
      if (mInitialized && f.mChannelsPerFrame != mChannels) return kAudioUnitErr_Initialized;
      // This count only describes the format to the host. Render goes by the number of buffers it
      // is handed.
      mChannels = f.mChannelsPerFrame;
      mEngine.SetSampleRate(f.mSampleRate);
      return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
      if (size < sizeof(UInt32)) return paramErr;
      UInt32 frames;
      std::memcpy(&frames, data, sizeof frames);
      // Zero frames would leave no scratch memory to point at, and the upper bound keeps the two
      // channels to 131072 floats, 512 KiB.
      if (frames < 1 || frames > 65536) return kAudioUnitErr_InvalidPropertyValue;
      // The limit is set first because AllocateBuffers sizes the memory from it.
      mMaxFrames = frames;
      AllocateBuffers();
      return noErr;
    }
    case kAudioUnitProperty_ClassInfo: {
      if (size < sizeof(CFPropertyListRef)) return paramErr;
      CFPropertyListRef state;
      std::memcpy(&state, data, sizeof state);
      const OSStatus status = RestoreState(state);
      // Called after the whole state is in place, so a listener that reads the unit back finds the
      // restored values and not the bare preset's. A refused state loads no preset and so adds
      // nothing to report.
      ReportPresetLoads();
      return status;
    }
    case kAudioUnitProperty_PresentPreset: {
      if (size < sizeof(AUPreset)) return paramErr;
      AUPreset preset;
      std::memcpy(&preset, data, sizeof preset);
      // Only the number counts; the name in the struct is not read. Negative numbers, which audio
      // units use for a user's own presets, are refused as well.
      if (preset.presetNumber < 0 || preset.presetNumber >= kPresetCount) return kAudioUnitErr_InvalidPropertyValue;
      mEngine.SetParameter(kPreset, static_cast<float>(preset.presetNumber));
      ReportPresetLoads();
      return noErr;
    }
    case kAdvancedShownProperty: {
      if (size < sizeof(UInt32)) return paramErr;
      UInt32 shown;
      std::memcpy(&shown, data, sizeof shown);
      mAdvancedShown = shown != 0;
      return noErr;
    }
    // PropertySize has already accepted the property, so what arrives here exists but can only be
    // read.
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
  // The other parameters load no preset, so only this one can have moved the engine's counter.
  if (id == kPreset) ReportPresetLoads();
  return noErr;
}

OSStatus PolysynthUnit::Render(AudioUnitRenderActionFlags* flags, UInt32 bus, UInt32 frames, AudioBufferList* ioData,
                               const KvMIDIMessage* messages, UInt32 messageCount) {
  if (!mInitialized) return kAudioUnitErr_Uninitialized;
  if (bus != 0) return kAudioUnitErr_InvalidElement;
  if (!ioData || ioData->mNumberBuffers < 1) return paramErr;
  // Each scratch channel holds mMaxFrames samples; a longer request would run from the left half
  // into the right and then past the end.
  if (frames > mMaxFrames) return kAudioUnitErr_TooManyFramesToProcess;
  AudioBuffer* buffers = ioData->mBuffers;
  const UInt32 bytes = frames * sizeof(float);
  // Null buffers get the unit's own (it has two); a caller's buffer must hold the frames.
  for (UInt32 i = 0; i < ioData->mNumberBuffers; ++i) {
    // Buffer 2 would start at 2 * mMaxFrames, which is already the end of the scratch memory.
    if (!buffers[i].mData && i >= 2) return paramErr;
    if (!buffers[i].mData)
      buffers[i].mData = &mScratch[static_cast<size_t>(i) * mMaxFrames];
    else if (buffers[i].mDataByteSize < bytes)
      return paramErr;
    // Reports the bytes that will be filled, which can be fewer than the buffer holds: 512 frames
    // make 2048 bytes.
    buffers[i].mDataByteSize = bytes;
  }
  float* left = static_cast<float*>(buffers[0].mData);
  // The engine is given two channels in any case; with a single buffer the right one goes to the
  // scratch half that the left never uses.
  float* right = ioData->mNumberBuffers > 1 ? static_cast<float*>(buffers[1].mData) : &mScratch[mMaxFrames];
  // A caller may pass the same memory for both channels. The engine would then write one over the
  // other, so the right goes to scratch and the shared buffer keeps the left.
  if (right == left) right = &mScratch[mMaxFrames];
  mEngine.Render(left, right, frames, messages, messageCount);
  // It has to follow the engine's render, which is what handles the messages and moves the
  // counter. Buffers without MIDI skip the atomic exchange.
  if (messageCount != 0) ReportPresetLoads();  // a program change loads a preset
  // Mono is the average of the channels, not their sum, so two channels within full scale stay
  // within it: 0.8 and 0.4 give 0.6.
  if (ioData->mNumberBuffers == 1)
    for (UInt32 i = 0; i < frames; ++i) left[i] = 0.5f * (left[i] + right[i]);
  // The engine fills two channels; further buffers are the caller's own memory and would otherwise
  // keep their old contents.
  for (UInt32 i = 2; i < ioData->mNumberBuffers; ++i) std::memset(buffers[i].mData, 0, bytes);
  // The flag is cleared without looking at the samples, so a host is told to use the buffer even
  // when no note sounds.
  if (flags) *flags &= ~kAudioUnitRenderAction_OutputIsSilence;
  return noErr;
}

// The initialized flag, the format and the buffers stay as they are, so Render can go on without a
// new Initialize.
OSStatus PolysynthUnit::Reset() {
  mEngine.Reset();
  return noErr;
}

// The entries are matched by position, so their order must follow the declaration of
// KvAudioUnitInterface. Lambdas without captures convert to the plain function pointers it needs.
// Some arguments end here: the time stamp of render, the last number of the parameter setter, and
// the scope and element of reset.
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

// The pointer the first function returns is the one that comes back as s in the calls of
// kInterface and, at the end, in the second function, which deletes the unit. If there is no
// memory for the object, the result is null.
const KvComponentEntry PolysynthUnit::kEntry = {
    kType,
    kSubtype,
    kManufacturer,
    0,
    "Korvani: Polysynth",
    kKvAudioUnitInterface,
    &PolysynthUnit::kInterface,
    [](ComponentInstance instance) -> void* { return new (std::nothrow) PolysynthUnit(instance); },
    [](void* s) { delete Self(s); },
};

}  // namespace polysynth
