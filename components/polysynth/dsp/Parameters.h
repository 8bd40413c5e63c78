// The synthesizer's parameters: their IDs, ranges and display, and the factory presets.
#pragma once

#include <array>
#include <cstdint>

namespace polysynth {

enum ParamId : uint32_t {
  kPreset = 0,
  kOsc1Wave,
  kOsc1Octave,
  kOsc1PulseWidth,
  kOsc1Level,
  kOsc2Wave,
  kOsc2Semitones,
  kOsc2Fine,
  kOsc2PulseWidth,
  kOsc2Level,
  kSubLevel,
  kNoiseLevel,
  kFilterCutoff,
  kFilterResonance,
  kFilterEnvAmount,
  kFilterKeyTrack,
  kFilterVelocity,
  kFilterSlope,
  kFilterAttack,
  kFilterDecay,
  kFilterSustain,
  kFilterRelease,
  kAmpAttack,
  kAmpDecay,
  kAmpSustain,
  kAmpRelease,
  kAmpVelocity,
  kLfoWave,
  kLfoRate,
  kLfoPitch,
  kLfoFilter,
  kLfoPulseWidth,
  kWheelVibrato,
  kPressureFilter,
  kVolume,
  kSpread,
  kVoices,
  kTune,
  kLfoSync,
  kParamCount
};

enum class ParamUnit : uint8_t { Generic, Indexed, Percent, Seconds, Hertz, Cents, Semitones, Decibels, Octaves };

enum Waveform : int { kWaveSine = 0, kWaveTriangle, kWaveSaw, kWaveSquare, kWavePulse, kWaveCount };
enum LfoWave : int { kLfoSine = 0, kLfoTriangle, kLfoSawDown, kLfoSquare, kLfoSampleHold, kLfoWaveCount };
// The LFO free at its rate, or one cycle per note length of the host's tempo, in phase with its beat.
enum LfoSync : int {
  kLfoSyncOff = 0,
  kLfoSyncWhole,
  kLfoSyncHalf,
  kLfoSyncQuarter,
  kLfoSyncEighth,
  kLfoSyncSixteenth,
  kLfoSyncCount
};

struct ParamSpec {
  const char* name;
  ParamUnit unit;
  float minValue;
  float maxValue;
  float defaultValue;
  bool logarithmic;               // shown and turned on a log scale
  const char* const* valueNames;  // indexed parameters: one name per integer value
  const char* group;              // the panel section it belongs to
};

constexpr int kMaxVoices = 64;
constexpr int kDefaultVoices = 32;
constexpr int kPresetCount = 8;

const ParamSpec& Spec(uint32_t id);
// Clamps to the range and rounds indexed parameters to whole steps.
float ClampToRange(uint32_t id, float value);
// The value as the user reads it ("440 Hz", "Saw", "-6.0 dB"); returns the length written.
int FormatValue(uint32_t id, float value, char* buffer, int size);
const char* UnitName(uint32_t id);  // "Hz", "s", "%"...; empty for none

using Preset = std::array<float, kParamCount>;
struct PresetInfo {
  const char* name;
  Preset values;  // kPreset holds the preset's own index
};
const PresetInfo& FactoryPreset(int index);
const char* const* PresetNames();

}  // namespace polysynth
