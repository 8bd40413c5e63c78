// A bridged plug-in through the toolbox's audio unit calls: notes sound, its control inputs are
// parameters with their ranges and kinds, a parameter set changes the sound, its presets are the
// factory presets.
#include <gtest/gtest.h>

#include <cmath>

#include "Lv2Fixture.h"
#include "support/AudioAnalysis.h"
#include "support/Utf8.h"

namespace {

using lv2test::FindInstrument;
using lv2test::ParameterNamed;
using lv2test::Parameters;
using lv2test::Unit;

// Note 69 is A at 440 Hz in MIDI tuning. The 2 Hz allowed is far less than a semitone (the next
// note up is about 466 Hz) and also shows a wrong sample rate: sound made for 44100 Hz but played
// at 48000 would peak near 479 Hz.
TEST(UnitTest, PianoPlaysNote69At440Hz) {
  Unit piano(FindInstrument("MDA Piano"));
  ASSERT_TRUE(piano);
  const std::vector<float> sound = piano.PlayNote(69, 100, 24000, 24000);
  EXPECT_GT(testsupport::RmsDb(sound.data(), sound.size()), -40.0);
  EXPECT_NEAR(testsupport::PeakFrequency(sound.data(), 16384, lv2test::kRate, 100, 2000), 440.0, 2.0);
}

TEST(UnitTest, ParametersAreTheControlInputsWithTheirRangesAndDefaults) {
  Unit piano(FindInstrument("MDA Piano"));
  ASSERT_TRUE(piano);
  const auto parameters = Parameters(piano.get());
  ASSERT_EQ(parameters.size(), 12u);
  const auto* decay = ParameterNamed(parameters, "Envelope Decay");
  ASSERT_NE(decay, nullptr);
  EXPECT_EQ(decay->id, 0u);  // the port index
  EXPECT_FLOAT_EQ(decay->info.minValue, 0.0f);
  EXPECT_FLOAT_EQ(decay->info.maxValue, 1.0f);
  EXPECT_FLOAT_EQ(decay->info.defaultValue, 0.5f);
  const auto* muffling = ParameterNamed(parameters, "Muffling Filter");
  ASSERT_NE(muffling, nullptr);
  EXPECT_FLOAT_EQ(muffling->info.defaultValue, 0.803f);
  // Holds for every parameter, not just the two named above. The values read are the defaults only
  // because nothing has been set on this new instance yet, so keep this loop ahead of any change
  // to it.
  for (const auto& p : parameters) {
    EXPECT_LT(p.info.minValue, p.info.maxValue) << p.name;
    EXPECT_GE(p.info.defaultValue, p.info.minValue) << p.name;
    EXPECT_LE(p.info.defaultValue, p.info.maxValue) << p.name;
    AudioUnitParameterValue value = -1;
    EXPECT_EQ(AudioUnitGetParameter(piano.get(), p.id, kAudioUnitScope_Global, 0, &value), noErr);
    EXPECT_FLOAT_EQ(value, p.info.defaultValue) << p.name;
  }
  // An audio or atom port is no parameter.
  AudioUnitParameterValue value = 0;
  EXPECT_EQ(AudioUnitGetParameter(piano.get(), 12, kAudioUnitScope_Global, 0, &value), kAudioUnitErr_InvalidParameter);
}

TEST(UnitTest, TogglesIntegersAndEnumerationsKeepTheirKind) {
  Unit sampler(FindInstrument("samplv1"));
  ASSERT_TRUE(sampler);
  const auto parameters = Parameters(sampler.get());
  int toggles = 0, indexed = 0;
  for (const auto& p : parameters) {
    // The 0.7 sent has to read back as 1. A unit that stored it as it came, or cut off the
    // fraction, would give 0.7 or 0.
    if (p.info.unit == kAudioUnitParameterUnit_Boolean) {
      ++toggles;
      EXPECT_FLOAT_EQ(p.info.minValue, 0.0f) << p.name;
      EXPECT_FLOAT_EQ(p.info.maxValue, 1.0f) << p.name;
      // A toggle is off or on, nothing between.
      ASSERT_EQ(AudioUnitSetParameter(sampler.get(), p.id, kAudioUnitScope_Global, 0, 0.7f, 0), noErr);
      AudioUnitParameterValue v = 0;
      AudioUnitGetParameter(sampler.get(), p.id, kAudioUnitScope_Global, 0, &v);
      EXPECT_FLOAT_EQ(v, 1.0f) << p.name;
    }
    // Values between two steps go to the nearest: with a minimum of 0, the 1.4 sent reads back as
    // 1, and with a minimum of 1, 2.4 reads back as 2. Counting from the minimum keeps this right
    // for ranges that do not start at 0, and for those of just two values.
    if (p.info.unit == kAudioUnitParameterUnit_Indexed) {
      ++indexed;
      ASSERT_EQ(AudioUnitSetParameter(sampler.get(), p.id, kAudioUnitScope_Global, 0, p.info.minValue + 1.4f, 0),
                noErr);
      AudioUnitParameterValue v = 0;
      AudioUnitGetParameter(sampler.get(), p.id, kAudioUnitScope_Global, 0, &v);
      EXPECT_FLOAT_EQ(v, std::round(p.info.minValue + 1.4f)) << p.name;
    }
  }
  // Without these counts the test would pass with nothing checked if no parameter were given as a
  // toggle or as an indexed one.
  EXPECT_GE(toggles, 1);
  EXPECT_GE(indexed, 1);

  // An enumeration shows its values by their labels.
  bool labelled = false;
  for (const auto& p : parameters) {
    if (!(p.info.flags & kAudioUnitParameterFlag_ValuesHaveStrings)) continue;
    // Asks for the text of the parameter's minimum, a value that is in range whatever the
    // parameter.
    AudioUnitParameterStringFromValue request{p.id, &p.info.minValue, nullptr};
    UInt32 size = sizeof request;
    ASSERT_EQ(AudioUnitGetProperty(sampler.get(), kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global,
                                   0, &request, &size),
              noErr);
    const std::string text = testsupport::TakeUtf8(request.outString);
    EXPECT_FALSE(text.empty()) << p.name;
    // Text that starts with a digit may be just the number printed, so it does not count as a
    // label. One parameter with a real label is enough. The cast is needed because isdigit is
    // undefined for negative values, which the bytes of UTF-8 text can be.
    if (!text.empty() && !std::isdigit(static_cast<unsigned char>(text[0]))) labelled = true;
  }
  EXPECT_TRUE(labelled) << "no enumeration of samplv1 was shown by a label";
}

// The name of a parameter's clump as the unit gives it; empty for no clump.
std::string ClumpName(AudioUnit unit, const lv2test::Parameter& p) {
  if (p.info.clumpID == 0) return "";
  // The -1 asks for the full name, with no limit on its length.
  AudioUnitParameterNameInfo request{static_cast<SInt32>(p.info.clumpID), -1, nullptr};
  UInt32 size = sizeof request;
  // A failed request gives a marked text and not an empty one, so it cannot pass for a parameter
  // that is in no clump.
  if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, &request, &size) !=
      noErr)
    return "<no name for clump " + std::to_string(p.info.clumpID) + ">";
  return testsupport::TakeUtf8(request.outName);
}

TEST(UnitTest, PortGroupsAreTheParametersClumps) {
  struct Case {
    const char* plugin;
    const char* parameter;
    const char* clump;  // the group's rdfs:label or lv2:name; "" for a port in no group
  };
  const Case cases[] = {
      {"MDA Piano", "Envelope Decay", "Envelope"},                                          // rdfs:label
      {"MDA Piano", "Envelope Release", "Envelope"}, {"MDA Piano", "Muffling Filter", ""},  // no pg:group
      {"samplv1", "GEN1 Sample", "Sampler - GEN1"},                                         // lv2:name
      {"MDA ePiano", "Envelope Decay", ""},  // a plug-in whose controls are in no group
  };
  for (const Case& c : cases) {
    // Names the case in each failure message, since the checks below are the same lines for all of
    // them.
    SCOPED_TRACE(std::string(c.plugin) + " / " + c.parameter);
    Unit unit(FindInstrument(c.plugin), false);
    ASSERT_TRUE(unit);
    const auto parameters = Parameters(unit.get());
    const auto* p = ParameterNamed(parameters, c.parameter);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ClumpName(unit.get(), *p), c.clump);
  }

  // One group is one clump; a plug-in without groups has no clumps and no clump names.
  Unit piano(FindInstrument("MDA Piano"), false);
  const auto pianoParameters = Parameters(piano.get());
  // The ids are compared because the table above compares only names: two separate clumps both
  // called "Envelope" would pass there.
  EXPECT_EQ(ParameterNamed(pianoParameters, "Envelope Decay")->info.clumpID,
            ParameterNamed(pianoParameters, "Envelope Release")->info.clumpID);
  AudioUnitParameterNameInfo beyond{99, -1, nullptr};
  UInt32 size = sizeof beyond;
  EXPECT_EQ(AudioUnitGetProperty(piano.get(), kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, &beyond,
                                 &size),
            kAudioUnitErr_InvalidPropertyValue);
  Unit epiano(FindInstrument("MDA ePiano"), false);
  ASSERT_TRUE(epiano);
  for (const auto& p : Parameters(epiano.get())) EXPECT_EQ(p.info.clumpID, 0u) << p.name;
  // Any error will do here, unlike for the piano above: a unit without clumps may refuse the
  // property as a whole or just the id.
  AudioUnitParameterNameInfo first{1, -1, nullptr};
  size = sizeof first;
  EXPECT_NE(AudioUnitGetProperty(epiano.get(), kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, &first,
                                 &size),
            noErr);
}

TEST(UnitTest, ASetParameterChangesTheSound) {
  const ComponentDescription jx10 = FindInstrument("MDA JX10");
  // Each call plays a new instance, so no sound or setting of the first run reaches the second.
  // The checks inside are EXPECT because ASSERT returns without a value, which a lambda that
  // returns a number cannot do.
  auto brightness = [&](float cutoff) {
    Unit synth(jx10);
    EXPECT_TRUE(synth);
    const auto parameters = Parameters(synth.get());
    const auto* vcf = ParameterNamed(parameters, "VCF Freq");
    EXPECT_NE(vcf, nullptr);
    EXPECT_EQ(AudioUnitSetParameter(synth.get(), vcf->id, kAudioUnitScope_Global, 0, cutoff, 0), noErr);
    const std::vector<float> sound = synth.PlayNote(48, 100, 16384, 16384);
    // The share of the spectrum above 2 kHz.
    const auto spectrum = testsupport::MagnitudeSpectrum(sound.data(), 16384);
    // The tiny start value keeps the division defined for silence, which gives a share of 0. The
    // loop starts at bin 1 to leave out any constant offset.
    double high = 0, all = 1e-12;
    for (size_t bin = 1; bin < spectrum.size(); ++bin) {
      const double energy = spectrum[bin] * spectrum[bin];
      all += energy;
      // Bin number times rate over window length is the bin's frequency: at 48000 Hz, bin 1000 is
      // about 2930 Hz and counts as high.
      if (bin * lv2test::kRate / 16384 > 2000) high += energy;
    }
    return high / all;
  };
  const double dark = brightness(0.1f), bright = brightness(1.0f);
  // Shares are compared, not levels, so a sound that is merely louder does not pass. If the dark
  // share is 0.01, the bright one must be above 0.1. Two silent runs fail, as 0 is not greater
  // than 0.
  EXPECT_GT(bright, 10 * dark) << "dark " << dark << ", bright " << bright;
}

TEST(UnitTest, PresetsAreTheFactoryPresetsAndChoosingOneSetsItsValues) {
  Unit piano(FindInstrument("MDA Piano"));
  ASSERT_TRUE(piano);
  CFArrayRef presets = nullptr;
  UInt32 size = sizeof presets;
  ASSERT_EQ(
      AudioUnitGetProperty(piano.get(), kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets, &size),
      noErr);
  ASSERT_GE(CFArrayGetCount(presets), 8);
  std::vector<std::string> names;
  for (CFIndex i = 0; i < CFArrayGetCount(presets); ++i)
    names.push_back(
        CFStringGetCStringPtr(static_cast<CFStringRef>(CFArrayGetValueAtIndex(presets, i)), kCFStringEncodingUTF8));
  // The names were copied into strings of the test's own above, so the array can go.
  CFRelease(presets);
  EXPECT_NE(std::find(names.begin(), names.end(), "MDA Piano"), names.end());

  const auto parameters = Parameters(piano.get());
  // Reads all parameters afresh at each call, in the same order, so two results can be compared as
  // a whole.
  const auto values = [&] {
    std::vector<float> v;
    for (const auto& p : parameters) {
      AudioUnitParameterValue value = 0;
      AudioUnitGetParameter(piano.get(), p.id, kAudioUnitScope_Global, 0, &value);
      v.push_back(value);
    }
    return v;
  };
  int changed = 0;
  for (SInt32 number = 0; number < static_cast<SInt32>(names.size()); ++number) {
    const std::vector<float> before = values();
    // The preset is chosen by its number alone, which is its place in the list. The name is left
    // null and is read back below.
    AUPreset preset{number, nullptr};
    ASSERT_EQ(AudioUnitSetProperty(piano.get(), kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &preset,
                                   sizeof preset),
              noErr);
    // Compared with the values the preset before it left. A preset may match those, as the first
    // may match the defaults, so only half need to change something: 4 of 8.
    if (values() != before) ++changed;
    AUPreset now{-1, nullptr};
    size = sizeof now;
    ASSERT_EQ(
        AudioUnitGetProperty(piano.get(), kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &now, &size),
        noErr);
    EXPECT_EQ(now.presetNumber, number);
    EXPECT_EQ(testsupport::TakeUtf8(now.presetName), names[number]);
  }
  EXPECT_GE(changed, static_cast<int>(names.size()) / 2);
  // One past the last number: with 8 presets, 0 to 7 exist and 8 is refused.
  AUPreset outside{static_cast<SInt32>(names.size()), nullptr};
  EXPECT_EQ(AudioUnitSetProperty(piano.get(), kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &outside,
                                 sizeof outside),
            kAudioUnitErr_InvalidPropertyValue);
  // The host's name for a sound of the user's is kept, with the values, until a preset is chosen.
  const std::vector<float> userSound = values();
  // A negative number marks a sound of the user's, which has a name but no place in the list, so
  // setting it must not touch the values.
  AUPreset user{-1, CFSTR("Bright Piano")};
  ASSERT_EQ(AudioUnitSetProperty(piano.get(), kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &user,
                                 sizeof user),
            noErr);
  EXPECT_EQ(values(), userSound);
  // Starts at 0 so that the -1 expected can only come from the call.
  AUPreset now{0, nullptr};
  size = sizeof now;
  ASSERT_EQ(AudioUnitGetProperty(piano.get(), kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &now, &size),
            noErr);
  EXPECT_EQ(now.presetNumber, -1);
  EXPECT_EQ(testsupport::TakeUtf8(now.presetName), "Bright Piano");
  AUPreset first{0, nullptr};
  ASSERT_EQ(AudioUnitSetProperty(piano.get(), kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &first,
                                 sizeof first),
            noErr);
  ASSERT_EQ(AudioUnitGetProperty(piano.get(), kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &now, &size),
            noErr);
  // Both number and name are checked, as the user's name must not outlive the choice of a factory
  // preset.
  EXPECT_EQ(now.presetNumber, 0);
  EXPECT_EQ(testsupport::TakeUtf8(now.presetName), names[0]);
  // The sound still plays after the presets were restored into the running instance.
  const std::vector<float> sound = piano.PlayNote(60, 100, 4800, 9600);
  EXPECT_GT(testsupport::RmsDb(sound.data(), sound.size()), -50.0);
}

TEST(UnitTest, LatencyIsReportedInSeconds) {
  Unit piano(FindInstrument("MDA Piano"));
  ASSERT_TRUE(piano);
  // Starts at -1 so that the 0.0 expected below has to be written by the call.
  Float64 latency = -1;
  UInt32 size = sizeof latency;
  ASSERT_EQ(AudioUnitGetProperty(piano.get(), kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latency, &size),
            noErr);
  EXPECT_EQ(latency, 0.0);
}

TEST(UnitTest, ResetSilencesSoundingNotes) {
  Unit synth(FindInstrument("MDA JX10"));
  ASSERT_TRUE(synth);
  // A note on with no note off after it, so only the reset can be what ends the note.
  MusicDeviceMIDIEvent(synth.get(), 0x90, 60, 100, 0);
  std::vector<float> held = synth.Render(9600);
  // Looks at the second half, past the start of the note. It is an ASSERT because silence after
  // the reset proves nothing if the note never sounded.
  ASSERT_GT(testsupport::RmsDb(held.data() + 4800, 4800), -40.0);
  AudioUnitReset(synth.get(), kAudioUnitScope_Global, 0);
  const std::vector<float> after = synth.Render(48000);
  // Only the last 9600 of the 48000 frames have to be silent, which leaves the first 38400 for a
  // tail to fade.
  EXPECT_LT(testsupport::RmsDb(after.data() + 38400, 9600), -80.0);
}

}  // namespace
