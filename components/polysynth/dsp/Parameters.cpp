/*
 * Holds one table row per parameter (range, default, unit, display names) and builds the factory
 * presets from it. A parameter's ID is its row number, so the rows must stay in ParamId order.
 * Spec does the lookup for ClampToRange, UnitName and FormatValue, and FormatValue clamps before
 * it formats, so text and limits come from the same row. Presets start as a copy of the defaults
 * column and then take their own changes, so editing a default also alters the presets that don't
 * list that parameter. The tables are const and the functions keep no state between calls.
 */
#include "dsp/Parameters.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace polysynth {
namespace {

// The name tables are indexed by the parameter's whole-number value, so their order must match the
// enum in the header, and there must be a name for each value up to the row's maxValue.
// FormatValue reads them without a length check of its own.
const char* const kWaveNames[] = {"Sine", "Triangle", "Saw", "Square", "Pulse"};
const char* const kLfoWaveNames[] = {"Sine", "Triangle", "Saw Down", "Square", "Sample & Hold"};
// Same order as LfoSync: value 3 is kLfoSyncQuarter and reads "1/4".
const char* const kLfoSyncNames[] = {"Off", "1/1", "1/2", "1/4", "1/8", "1/16"};
// No enum stands behind this one: the Filter Slope row's range of 0 to 1 fixes it, and presets
// that set kFilterSlope to 1 mean "24 dB".
const char* const kSlopeNames[] = {"12 dB", "24 dB"};
// Serves as the value names of the Preset parameter, as the names stored in kPresets and as the
// list PresetNames returns, so an entry's position must agree with the preset's index in all
// three.
const char* const kPresetNames[] = {"Warm Pad",     "Bright Brass", "Classic Lead",   "Deep Bass",
                                    "Soft Strings", "Glass Keys",   "Resonant Pluck", "Drawbar Organ"};

using U = ParamUnit;
// Defaults are the first factory preset, so a new instance and program 0 sound the same.
const ParamSpec kSpecs[kParamCount] = {
    {"Preset", U::Indexed, 0, kPresetCount - 1, 0, false, kPresetNames, "Output"},
    {"Osc 1 Wave", U::Indexed, 0, kWaveCount - 1, kWaveSaw, false, kWaveNames, "Oscillators"},
    {"Osc 1 Octave", U::Generic, -2, 2, 0, false, nullptr, "Oscillators"},
    {"Osc 1 Pulse Width", U::Percent, 5, 95, 50, false, nullptr, "Oscillators"},
    {"Osc 1 Level", U::Percent, 0, 100, 80, false, nullptr, "Oscillators"},
    {"Osc 2 Wave", U::Indexed, 0, kWaveCount - 1, kWaveSaw, false, kWaveNames, "Oscillators"},
    {"Osc 2 Semitones", U::Semitones, -24, 24, 0, false, nullptr, "Oscillators"},
    {"Osc 2 Fine", U::Cents, -100, 100, 9, false, nullptr, "Oscillators"},
    {"Osc 2 Pulse Width", U::Percent, 5, 95, 50, false, nullptr, "Oscillators"},
    {"Osc 2 Level", U::Percent, 0, 100, 70, false, nullptr, "Oscillators"},
    {"Sub Level", U::Percent, 0, 100, 0, false, nullptr, "Oscillators"},
    {"Noise Level", U::Percent, 0, 100, 0, false, nullptr, "Oscillators"},
    {"Cutoff", U::Hertz, 20, 20000, 1400, true, nullptr, "Filter"},
    {"Resonance", U::Percent, 0, 100, 20, false, nullptr, "Filter"},
    {"Filter Env Amount", U::Octaves, -6, 6, 1.5f, false, nullptr, "Filter"},
    {"Key Tracking", U::Percent, 0, 100, 50, false, nullptr, "Filter"},
    {"Filter Velocity", U::Percent, 0, 100, 30, false, nullptr, "Filter"},
    {"Filter Slope", U::Indexed, 0, 1, 0, false, kSlopeNames, "Filter"},
    {"Filter Attack", U::Seconds, 0.001f, 10, 0.8f, true, nullptr, "Filter Envelope"},
    {"Filter Decay", U::Seconds, 0.001f, 10, 1.5f, true, nullptr, "Filter Envelope"},
    {"Filter Sustain", U::Percent, 0, 100, 40, false, nullptr, "Filter Envelope"},
    {"Filter Release", U::Seconds, 0.001f, 10, 1.2f, true, nullptr, "Filter Envelope"},
    {"Amp Attack", U::Seconds, 0.001f, 10, 0.35f, true, nullptr, "Amp Envelope"},
    {"Amp Decay", U::Seconds, 0.001f, 10, 1.0f, true, nullptr, "Amp Envelope"},
    {"Amp Sustain", U::Percent, 0, 100, 85, false, nullptr, "Amp Envelope"},
    {"Amp Release", U::Seconds, 0.001f, 10, 1.4f, true, nullptr, "Amp Envelope"},
    {"Amp Velocity", U::Percent, 0, 100, 40, false, nullptr, "Amp Envelope"},
    {"LFO Wave", U::Indexed, 0, kLfoWaveCount - 1, kLfoTriangle, false, kLfoWaveNames, "LFO"},
    {"LFO Rate", U::Hertz, 0.05f, 20, 0.4f, true, nullptr, "LFO"},
    {"LFO to Pitch", U::Cents, 0, 200, 0, false, nullptr, "LFO"},
    {"LFO to Filter", U::Octaves, 0, 4, 0.3f, false, nullptr, "LFO"},
    {"LFO to Pulse Width", U::Percent, 0, 45, 0, false, nullptr, "LFO"},
    {"Mod Wheel Vibrato", U::Cents, 0, 100, 30, false, nullptr, "LFO"},
    {"Pressure to Filter", U::Octaves, 0, 4, 1, false, nullptr, "LFO"},
    {"Volume", U::Decibels, -60, 6, -6, false, nullptr, "Output"},
    {"Stereo Spread", U::Percent, 0, 100, 50, false, nullptr, "Output"},
    {"Voices", U::Generic, 1, kMaxVoices, kDefaultVoices, false, nullptr, "Output"},
    {"Tune", U::Cents, -100, 100, 0, false, nullptr, "Output"},
    {"LFO Sync", U::Indexed, 0, kLfoSyncCount - 1, kLfoSyncOff, false, kLfoSyncNames, "LFO"},
};

// Copies the defaults column of kSpecs, relying on row i describing parameter i.
Preset DefaultValues() {
  Preset p{};
  for (uint32_t i = 0; i < kParamCount; ++i) p[i] = kSpecs[i].defaultValue;
  return p;
}

// Applies the changes on top of the defaults, so a preset lists just what differs: preset 1
// doesn't mention kAmpVelocity and keeps 40. Values are stored as written, without ClampToRange,
// so keep them inside the row's range. If an ID is listed twice, the later value wins.
PresetInfo MakePreset(int index, std::initializer_list<std::pair<ParamId, float>> changes) {
  PresetInfo info{kPresetNames[index], DefaultValues()};
  // Must follow the copy of the defaults, which leaves kPreset at 0 whatever the index.
  info.values[kPreset] = static_cast<float>(index);
  for (const auto& [id, value] : changes) info.values[id] = value;
  return info;
}

// The number passed to MakePreset must equal the entry's position, because FactoryPreset looks up
// by position while the name and the stored kPreset value come from that number. MakePreset reads
// kPresetNames and kSpecs, so both have to be defined above.
const PresetInfo kPresets[kPresetCount] = {
    MakePreset(0, {}),
    MakePreset(1, {{kOsc1Wave, kWaveSaw},
                   {kOsc2Wave, kWaveSaw},
                   {kOsc2Fine, -7},
                   {kOsc2Level, 80},
                   {kFilterCutoff, 420},
                   {kFilterResonance, 10},
                   {kFilterEnvAmount, 4.2f},
                   {kFilterAttack, 0.06f},
                   {kFilterDecay, 0.6f},
                   {kFilterSustain, 45},
                   {kFilterRelease, 0.25f},
                   {kAmpAttack, 0.03f},
                   {kAmpDecay, 0.4f},
                   {kAmpSustain, 80},
                   {kAmpRelease, 0.25f},
                   {kFilterVelocity, 60},
                   {kLfoFilter, 0},
                   {kWheelVibrato, 25},
                   {kSpread, 35}}),
    MakePreset(2, {{kOsc1Wave, kWaveSaw},  {kOsc2Wave, kWaveSquare},
                   {kOsc2Semitones, 12},   {kOsc2Fine, 4},
                   {kOsc2Level, 45},       {kFilterCutoff, 900},
                   {kFilterResonance, 45}, {kFilterEnvAmount, 2.5f},
                   {kFilterSlope, 1},      {kFilterAttack, 0.005f},
                   {kFilterDecay, 0.5f},   {kFilterSustain, 55},
                   {kFilterRelease, 0.3f}, {kAmpAttack, 0.004f},
                   {kAmpDecay, 0.3f},      {kAmpSustain, 90},
                   {kAmpRelease, 0.18f},   {kLfoWave, kLfoSine},
                   {kLfoRate, 5.5f},       {kLfoFilter, 0},
                   {kWheelVibrato, 60},    {kSpread, 10}}),
    MakePreset(3, {{kOsc1Wave, kWaveSaw},
                   {kOsc1Octave, -1},
                   {kOsc2Wave, kWaveSquare},
                   {kOsc2Semitones, -12},
                   {kOsc2Fine, 0},
                   {kOsc2Level, 40},
                   {kSubLevel, 60},
                   {kFilterCutoff, 180},
                   {kFilterResonance, 30},
                   {kFilterEnvAmount, 3.5f},
                   {kFilterKeyTrack, 80},
                   {kFilterSlope, 1},
                   {kFilterAttack, 0.001f},
                   {kFilterDecay, 0.35f},
                   {kFilterSustain, 15},
                   {kFilterRelease, 0.12f},
                   {kAmpAttack, 0.002f},
                   {kAmpDecay, 0.6f},
                   {kAmpSustain, 75},
                   {kAmpRelease, 0.08f},
                   {kLfoFilter, 0},
                   {kSpread, 0},
                   {kVolume, -4}}),
    MakePreset(4, {{kOsc1Wave, kWavePulse}, {kOsc1PulseWidth, 40},    {kOsc2Wave, kWaveSaw},
                   {kOsc2Fine, 12},         {kOsc2Level, 55},         {kFilterCutoff, 2600},
                   {kFilterResonance, 5},   {kFilterEnvAmount, 0.8f}, {kFilterAttack, 1.2f},
                   {kFilterDecay, 2},       {kFilterSustain, 70},     {kFilterRelease, 1.8f},
                   {kAmpAttack, 0.6f},      {kAmpDecay, 1.5f},        {kAmpSustain, 90},
                   {kAmpRelease, 1.8f},     {kLfoWave, kLfoTriangle}, {kLfoRate, 0.9f},
                   {kLfoPulseWidth, 25},    {kLfoFilter, 0.2f},       {kSpread, 80}}),
    MakePreset(5, {{kOsc1Wave, kWaveSine}, {kOsc1Level, 100},     {kOsc2Wave, kWaveTriangle},
                   {kOsc2Semitones, 12},   {kOsc2Fine, 3},        {kOsc2Level, 45},
                   {kVolume, -3},          {kFilterCutoff, 5200}, {kFilterResonance, 0},
                   {kFilterEnvAmount, 1},  {kFilterVelocity, 70}, {kFilterAttack, 0.001f},
                   {kFilterDecay, 1.2f},   {kFilterSustain, 20},  {kFilterRelease, 0.6f},
                   {kAmpAttack, 0.002f},   {kAmpDecay, 2.4f},     {kAmpSustain, 0},
                   {kAmpRelease, 0.7f},    {kAmpVelocity, 70},    {kLfoFilter, 0},
                   {kSpread, 60}}),
    MakePreset(6, {{kOsc1Wave, kWaveSaw},  {kOsc2Wave, kWavePulse}, {kOsc2PulseWidth, 25},  {kOsc2Fine, -5},
                   {kOsc2Level, 50},       {kFilterCutoff, 250},    {kFilterResonance, 72}, {kFilterEnvAmount, 5},
                   {kFilterSlope, 1},      {kFilterAttack, 0.001f}, {kFilterDecay, 0.22f},  {kFilterSustain, 0},
                   {kFilterRelease, 0.2f}, {kAmpAttack, 0.001f},    {kAmpDecay, 1.8f},      {kAmpSustain, 0},
                   {kAmpRelease, 0.4f},    {kFilterVelocity, 60},   {kLfoFilter, 0},        {kSpread, 45},
                   {kVolume, -6}}),
    MakePreset(7, {{kOsc1Wave, kWaveSine}, {kOsc2Wave, kWaveSquare}, {kOsc2Semitones, 12},  {kOsc2Fine, 0},
                   {kOsc2Level, 30},       {kSubLevel, 35},          {kFilterCutoff, 4800}, {kFilterResonance, 0},
                   {kFilterEnvAmount, 0},  {kFilterKeyTrack, 100},   {kFilterVelocity, 0},  {kAmpAttack, 0.004f},
                   {kAmpDecay, 0.1f},      {kAmpSustain, 100},       {kAmpRelease, 0.06f},  {kAmpVelocity, 0},
                   {kLfoWave, kLfoSine},   {kLfoRate, 6.2f},         {kLfoPitch, 8},        {kLfoFilter, 0},
                   {kSpread, 20}}),
};

}  // namespace

// An ID out of range gets row 0, the Preset parameter, so the reference is valid for any ID. The
// functions below inherit this: an unknown ID is clamped to 0..7 and has no unit.
const ParamSpec& Spec(uint32_t id) { return kSpecs[id < kParamCount ? id : 0]; }

float ClampToRange(uint32_t id, float value) {
  const ParamSpec& s = Spec(id);
  // Comes first because NaN fails both comparisons below and would pass through unchanged.
  // Infinities also give the default, not the nearest limit.
  if (!std::isfinite(value)) return s.defaultValue;
  if (value < s.minValue) value = s.minValue;
  if (value > s.maxValue) value = s.maxValue;
  // The three IDs named here count whole steps although their unit isn't Indexed. Rounding after
  // the clamp can't leave the range, since the limits of these parameters are whole numbers.
  // Halves go away from zero: 1.5 becomes 2 and -1.5 becomes -2.
  if (s.unit == ParamUnit::Indexed || id == kOsc1Octave || id == kOsc2Semitones || id == kVoices)
    value = std::round(value);
  return value;
}

// Gives the base unit, while FormatValue spells units itself and may switch to ms or kHz, so a
// changed unit name has to be edited in both. Generic and Indexed fall to the empty string.
const char* UnitName(uint32_t id) {
  switch (Spec(id).unit) {
    case ParamUnit::Percent:
      return "%";
    case ParamUnit::Seconds:
      return "s";
    case ParamUnit::Hertz:
      return "Hz";
    case ParamUnit::Cents:
      return "ct";
    case ParamUnit::Semitones:
      return "st";
    case ParamUnit::Decibels:
      return "dB";
    case ParamUnit::Octaves:
      return "oct";
    default:
      return "";
  }
}

// Needs a size of at least 1, for the terminating zero. The text shows the clamped value, so a
// cutoff of 30000 reads "20.00 kHz".
int FormatValue(uint32_t id, float value, char* buffer, int size) {
  const ParamSpec& s = Spec(id);
  value = ClampToRange(id, value);
  int n = 0;
  // There is no default case: a new ParamUnit without a case here would leave the buffer unwritten
  // and return 0.
  switch (s.unit) {
    case ParamUnit::Indexed:
      // The clamp above has already rounded the value and kept it within the table, so the cast
      // drops no fraction.
      n = std::snprintf(buffer, size, "%s", s.valueNames[static_cast<int>(value)]);
      break;
    case ParamUnit::Seconds:
      // 0.35 reads "350 ms" and 1.5 reads "1.50 s". The test uses the unrounded value, so 0.9996
      // still reads "1000 ms".
      n = value < 1 ? std::snprintf(buffer, size, "%.0f ms", value * 1000)
                    : std::snprintf(buffer, size, "%.2f s", value);
      break;
    case ParamUnit::Hertz:
      // Precision follows size: 0.4 reads "0.40 Hz", 440 reads "440 Hz" and 1400 reads "1.40 kHz".
      n = value >= 1000 ? std::snprintf(buffer, size, "%.2f kHz", value / 1000)
                        : std::snprintf(buffer, size, value < 10 ? "%.2f Hz" : "%.0f Hz", value);
      break;
    case ParamUnit::Decibels:
      n = std::snprintf(buffer, size, "%.1f dB", value);
      break;
    case ParamUnit::Octaves:
      // The plus flag prints a sign on positive values too, so 1.5 reads "+1.5 oct" and zero reads
      // "+0.0 oct".
      n = std::snprintf(buffer, size, "%+.1f oct", value);
      break;
    case ParamUnit::Semitones:
      n = std::snprintf(buffer, size, "%+.0f st", value);
      break;
    case ParamUnit::Cents:
      n = std::snprintf(buffer, size, "%+.0f ct", value);
      break;
    case ParamUnit::Percent:
      n = std::snprintf(buffer, size, "%.0f %%", value);
      break;
    case ParamUnit::Generic:
      // Of the Generic parameters, the octave is an offset and shows its sign ("+1"), while the
      // voice count is plain ("32").
      n = id == kOsc1Octave ? std::snprintf(buffer, size, "%+.0f", value) : std::snprintf(buffer, size, "%.0f", value);
      break;
  }
  // snprintf returns the length the full text needs, even when it was cut short. With a size of 4,
  // "440 Hz" needs 6 but 3 characters are stored, so 3 is returned; an encoding error gives 0.
  return n < 0 ? 0 : (n >= size ? size - 1 : n);
}

// An index outside the table gives preset 0. The reference points into the static table, so
// callers needn't copy or free it.
const PresetInfo& FactoryPreset(int index) {
  if (index < 0 || index >= kPresetCount) index = 0;
  return kPresets[index];
}

// The list has kPresetCount entries and no null at the end, so callers must go by the count.
const char* const* PresetNames() { return kPresetNames; }

}  // namespace polysynth
