/*
 * Carries the host's calls over to the synthesizer engine, which holds the parameter values; the
 * unit itself keeps their descriptions, the advanced row's flag and two scratch channels.
 * Parameter IDs index the engine's table, and a factory preset is the value of one of those
 * parameters, so presets, saved state and automation all end in the engine's SetParameter.
 * Initialize has to run before Render, because it gives the engine its sample rate and sizes the
 * scratch that Render falls back on. Render checks the buffers, passes on tempo and MIDI, then
 * fits the stereo result to the caller's buffer count.
 */
#include "PolysynthUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "toolbox/InstrumentAdapter.h"
#include "toolbox/Transport.h"

namespace polysynth {
namespace {

// A unit without a case here is published as Generic, so a new ParamUnit needs its own case to be
// shown with its unit.
AudioUnitParameterUnit ToolboxUnit(ParamUnit unit) {
  switch (unit) {
    case ParamUnit::Indexed:
      return kAudioUnitParameterUnit_Indexed;
    case ParamUnit::Percent:
      return kAudioUnitParameterUnit_Percent;
    case ParamUnit::Seconds:
      return kAudioUnitParameterUnit_Seconds;
    case ParamUnit::Hertz:
      return kAudioUnitParameterUnit_Hertz;
    case ParamUnit::Cents:
      return kAudioUnitParameterUnit_Cents;
    case ParamUnit::Semitones:
      return kAudioUnitParameterUnit_RelativeSemiTones;
    case ParamUnit::Decibels:
      return kAudioUnitParameterUnit_Decibels;
    case ParamUnit::Octaves:
      return kAudioUnitParameterUnit_Octaves;
    default:
      return kAudioUnitParameterUnit_Generic;
  }
}

// The position in this list makes the clump number and Clumps() returns the same list, so numbers
// and names agree only while both use it. The strings must equal ParamSpec's group exactly, as
// ClumpOf compares them with strcmp.
const char* const kGroups[] = {"Oscillators", "Filter", "Filter Envelope", "Amp Envelope", "LFO", "Output"};

// Clump numbers start at 1: "Filter" is at index 1 and gives 2. A group that is not in kGroups
// gives 0.
UInt32 ClumpOf(const char* group) {
  for (UInt32 i = 0; i < std::size(kGroups); ++i)
    if (std::strcmp(kGroups[i], group) == 0) return i + 1;
  return 0;
}

TBParameterDescription Describe(UInt32 id) {
  const ParamSpec& spec = Spec(id);
  TBParameterDescription p;
  p.id = id;
  p.name = spec.name;
  p.unit = ToolboxUnit(spec.unit);
  p.minValue = spec.minValue;
  p.maxValue = spec.maxValue;
  p.defaultValue = spec.defaultValue;
  // Both flags are or-ed in, so whatever flags a fresh description starts with are kept.
  if (spec.valueNames) p.flags |= kAudioUnitParameterFlag_ValuesHaveStrings;
  if (spec.logarithmic) p.flags |= kAudioUnitParameterFlag_DisplayLogarithmic;
  p.clump = ClumpOf(spec.group);
  return p;
}

// The state dictionary's keys. Parameters go by name, so that a later version with more
// parameters still reads an older state.
const CFStringRef kStateVersionKey = CFSTR("version");
const CFStringRef kStatePresetKey = CFSTR("preset");
const CFStringRef kStateAdvancedKey = CFSTR("advancedShown");
const CFStringRef kStateParametersKey = CFSTR("parameters");
constexpr SInt32 kStateVersion = 1;

// The type must match what value points to, since CFNumberCreate reads that many bytes. The
// dictionary retains the number, so the reference made here is released.
void SetNumber(CFMutableDictionaryRef dictionary, CFStringRef key, CFNumberType type, const void* value) {
  CFNumberRef number = CFNumberCreate(nullptr, type, value);
  CFDictionarySetValue(dictionary, key, number);
  CFRelease(number);
}

// A number from the state as a float; false when it is missing or not a number.
bool GetFloat(CFDictionaryRef dictionary, CFStringRef key, float* value) {
  // The dictionary keeps ownership of what it returns, so nothing is released. On false, *value is
  // left alone; callers put their default there first.
  CFTypeRef number = CFDictionaryGetValue(dictionary, key);
  if (!number || CFGetTypeID(number) != CFNumberGetTypeID()) return false;
  Float64 v;
  // Asking for Float64 converts from the stored type, so the preset, saved as SInt32, and the
  // parameters, saved as Float64, are read the same way.
  CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberFloat64Type, &v);
  *value = static_cast<float>(v);
  return true;
}

}  // namespace

// Constant initialization is required: kEntries copies this entry from another source file, whose
// initializers could otherwise run before this one.
constinit const KvComponentEntry PolysynthUnit::kEntry =
    TBMakeInstrumentEntry<PolysynthUnit>(kType, kSubtype, kManufacturer, "Korvani: Polysynth");

PolysynthUnit::PolysynthUnit() {
  // Pushed in ID order, so the description of parameter id is at mParameters[id].
  for (UInt32 id = 0; id < kParamCount; ++id) mParameters.push_back(Describe(id));
}

std::vector<std::string> PolysynthUnit::Clumps() const { return {std::begin(kGroups), std::end(kGroups)}; }

OSStatus PolysynthUnit::GetParameter(AudioUnitParameterID id, AudioUnitParameterValue& value) const {
  if (id >= kParamCount) return kAudioUnitErr_InvalidParameter;
  value = mEngine.GetParameter(id);
  return noErr;
}

OSStatus PolysynthUnit::SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value) {
  if (id >= kParamCount) return kAudioUnitErr_InvalidParameter;
  // Setting kPreset through here loads that preset, which replaces the other parameters' values
  // too.
  mEngine.SetParameter(id, value);
  return noErr;
}

std::optional<std::string> PolysynthUnit::ValueString(const TBParameterDescription& parameter,
                                                      AudioUnitParameterValue value) const {
  char text[64];
  FormatValue(parameter.id, value, text, sizeof text);
  return std::string(text);
}

std::vector<std::string> PolysynthUnit::FactoryPresets() {
  std::vector<std::string> names;
  for (int i = 0; i < kPresetCount; ++i) names.emplace_back(FactoryPreset(i).name);
  return names;
}

// The preset's number is the value of kPreset and also the index into FactoryPreset, so names,
// choice and PresentPreset agree: number 3 is stored as 3.0.
OSStatus PolysynthUnit::ChoosePreset(int number) {
  mEngine.SetParameter(kPreset, static_cast<float>(number));
  return noErr;
}

int PolysynthUnit::PresentPreset() { return static_cast<int>(mEngine.GetParameter(kPreset)); }

// The same type, subtype and manufacturer stand in PolysynthView::kEntry; the two must agree for a
// host to find the editor.
std::optional<ComponentDescription> PolysynthUnit::View() const {
  return ComponentDescription{kAudioUnitCarbonViewComponentType, kViewSubtype, kManufacturer, 0, 0};
}

OSStatus PolysynthUnit::Initialize() {
  mEngine.SetSampleRate(sampleRate());
  // One block for two channels: with 512 frames at most it holds 1024 floats, left from 0 and
  // right from 512. Allocating it here spares Render from doing so.
  mScratch.assign(static_cast<size_t>(maxFrames()) * 2, 0.0f);
  return noErr;
}

void PolysynthUnit::Uninitialize() { mEngine.Reset(); }

// The caller owns the dictionary returned and releases it.
CFPropertyListRef PolysynthUnit::CopyState() {
  CFMutableDictionaryRef state =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFMutableDictionaryRef parameters =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  SetNumber(state, kStateVersionKey, kCFNumberSInt32Type, &kStateVersion);
  const SInt32 preset = static_cast<SInt32>(mEngine.GetParameter(kPreset));
  SetNumber(state, kStatePresetKey, kCFNumberSInt32Type, &preset);
  const SInt32 advanced = mAdvancedShown ? 1 : 0;
  SetNumber(state, kStateAdvancedKey, kCFNumberSInt32Type, &advanced);
  for (UInt32 id = 0; id < kParamCount; ++id) {
    // The preset has its own key, because restoring has to apply it before the single values.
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
OSStatus PolysynthUnit::RestoreState(CFPropertyListRef state) {
  if (!state || CFGetTypeID(state) != CFDictionaryGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;
  const auto dictionary = static_cast<CFDictionaryRef>(state);
  CFTypeRef parameters = CFDictionaryGetValue(dictionary, kStateParametersKey);
  // Checked before the first change to the engine, so a refused state leaves the sound as it was.
  // A missing entry is accepted and gives the defaults.
  if (parameters && CFGetTypeID(parameters) != CFDictionaryGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;
  float preset = 0;
  GetFloat(dictionary, kStatePresetKey, &preset);
  // Has to precede the loop: done afterwards, loading the preset would overwrite the restored
  // values.
  mEngine.SetParameter(kPreset, preset);  // records the preset (its values are replaced below)
  float advanced = 0;
  mAdvancedShown = GetFloat(dictionary, kStateAdvancedKey, &advanced) && advanced != 0;
  for (UInt32 id = 0; id < kParamCount; ++id) {
    if (id == kPreset) continue;
    // GetFloat leaves this default in place when the state has no number under the name.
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

// JACK transport's tempo and beat, while a timebase master gives them.
SynthEngine::Tempo PolysynthUnit::HostTempo() {
  TBTransportPosition position{};
  // beatType divides below, so zero or less counts as no tempo.
  if (!TBTransportGetPosition(&position) || !position.hasBarBeat || position.beatType <= 0) return {};
  // Bars and beats count from 1, and the result is in quarter notes. In 6/8 at 120 beats a minute,
  // bar 3 beat 4 is 2 * 6 + 3 = 15 eighths, thus 7.5 quarters, at a tempo of 60.
  const double beats = static_cast<double>(position.bar - 1) * position.beatsPerBar + (position.beat - 1) +
                       (position.ticksPerBeat > 0 ? position.tick / position.ticksPerBeat : 0.0);
  return {true, position.rolling != 0, position.beatsPerMinute * 4.0 / position.beatType,
          beats * 4.0 / position.beatType};
}

OSStatus PolysynthUnit::Render(AudioUnitRenderActionFlags& flags, AudioBufferList& io, UInt32 frames,
                               std::span<const KvMIDIMessage> messages) {
  AudioBuffer* buffers = io.mBuffers;
  const UInt32 bytes = frames * sizeof(float);
  const size_t own = maxFrames();
  // Null buffers get the unit's own (it has two); a caller's buffer must hold the frames.
  for (UInt32 i = 0; i < io.mNumberBuffers; ++i) {
    if (!buffers[i].mData && i >= 2) return paramErr;
    // The right half starts at maxFrames, not at frames: with a maximum of 512, a render of 128
    // frames still puts right at 512.
    if (!buffers[i].mData)
      buffers[i].mData = &mScratch[i * own];
    else if (buffers[i].mDataByteSize < bytes)
      return paramErr;
    buffers[i].mDataByteSize = bytes;
  }
  float* left = static_cast<float*>(buffers[0].mData);
  float* right = io.mNumberBuffers > 1 ? static_cast<float*>(buffers[1].mData) : &mScratch[own];
  // When both buffers share one memory, right goes to scratch so that the engine does not write
  // two channels over each other.
  if (right == left) right = &mScratch[own];
  mEngine.SetTempo(HostTempo());
  mEngine.Render(left, right, frames, messages.data(), static_cast<UInt32>(messages.size()));
  // Mono gets the mean of both channels, so 0.8 and 0.4 give 0.6 and the mix never exceeds the
  // louder one.
  if (io.mNumberBuffers == 1)
    for (UInt32 i = 0; i < frames; ++i) left[i] = 0.5f * (left[i] + right[i]);
  // The engine makes two channels; further buffers are silenced so that they do not carry old
  // data.
  for (UInt32 i = 2; i < io.mNumberBuffers; ++i) std::memset(buffers[i].mData, 0, bytes);
  flags &= ~kAudioUnitRenderAction_OutputIsSilence;
  return noErr;
}

// These sizes are the ones GetCustomProperty and SetCustomProperty copy, so a changed type has to
// be changed there as well.
OSStatus PolysynthUnit::CustomPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement, UInt32& size,
                                           bool& writable) {
  if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidProperty;
  switch (id) {
    case kAdvancedShownProperty:
      size = sizeof(UInt32), writable = true;
      return noErr;
    case kFilterEnvelopeProperty:
      size = sizeof(Float32), writable = false;
      return noErr;
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus PolysynthUnit::GetCustomProperty(AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, void* data) {
  if (id == kAdvancedShownProperty) {
    const UInt32 shown = mAdvancedShown ? 1 : 0;
    std::memcpy(data, &shown, sizeof shown);
    return noErr;
  }
  const float level = mEngine.FilterEnvelopeNow();
  // A negative level is the engine's sign that no note plays. Otherwise level 0.5 with an amount
  // of 3 gives a shift of 1.5 octaves.
  const Float32 octaves = level < 0 ? NAN : level * mEngine.GetParameter(kFilterEnvAmount);
  std::memcpy(data, &octaves, sizeof octaves);
  return noErr;
}

// The ID is not looked at, because CustomPropertyInfo reports a single writable property; a second
// one would need a test here.
OSStatus PolysynthUnit::SetCustomProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void* data,
                                          UInt32) {
  UInt32 shown;
  std::memcpy(&shown, data, sizeof shown);
  mAdvancedShown = shown != 0;
  return noErr;
}

}  // namespace polysynth
