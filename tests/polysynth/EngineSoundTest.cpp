// The engine listened to: pitch, note-off, sustain, the channel-mode messages, bend, programs
// and sample-accurate timing.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "EngineFixture.h"

namespace synthtest {
namespace {

using namespace polysynth;

struct PitchCase {
  Waveform wave;
  int note;
};

class PitchTest : public EngineTest, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(PitchTest, NoteSoundsAtItsEqualTemperedPitch) {
  PlainPatch(GetParam().wave);
  Midi(0x90, static_cast<uint8_t>(GetParam().note), 100);
  // 72000 frames; the pitch is taken from the last 60000, so the attack and decay do not blur the
  // peak.
  const Stereo out = Seconds(1.5);
  const double expected = NoteHz(GetParam().note);
  EXPECT_NEAR(PitchOf(out.left, 12000), expected, expected * 0.0006);  // within 1 cent
  EXPECT_NEAR(PitchOf(out.right, 12000), expected, expected * 0.0006);
}

INSTANTIATE_TEST_SUITE_P(Waves, PitchTest,
                         ::testing::Values(PitchCase{kWaveSaw, 69}, PitchCase{kWaveSine, 69},
                                           PitchCase{kWaveSquare, 69}, PitchCase{kWaveTriangle, 69},
                                           PitchCase{kWavePulse, 69}, PitchCase{kWaveSaw, 45}, PitchCase{kWaveSaw, 93}),
                         [](const auto& info) {
                           return std::string(Spec(kOsc1Wave).valueNames[info.param.wave]) + "_note" +
                                  std::to_string(info.param.note);
                         });

TEST_F(EngineTest, DefaultPatchPlaysNote69At440Hz) {
  // Apart from this and the filter LFO, the patch stays at the engine's defaults: PlainPatch is
  // not called.
  engine.SetParameter(kOsc2Level, 0);
  engine.SetParameter(kLfoFilter, 0);
  Midi(0x90, 69, 100);
  const Stereo out = Seconds(1.5);
  EXPECT_NEAR(PitchOf(out.left, 24000), 440.0, 0.3);
}

// Notes held and let go: each case plays its steps in turn (messages, then a stretch of sound
// that should be loud, silent, or either from frame `from` on) and ends with so many voices.
enum class Heard { Either, Sound, Silence };

// Each message is a status and two data bytes. `from` counts frames within this step's own sound,
// so it must stay below `seconds` * 48000. A step left at Either just lets time pass.
struct Step {
  std::vector<std::array<uint8_t, 3>> messages;
  double seconds;
  Heard heard = Heard::Either;
  size_t from = 0;
  const char* why = "";
};

struct HoldCase {
  const char* name;
  std::vector<Step> steps;
  int voicesAtTheEnd;
};

class HoldAndReleaseTest : public EngineTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HoldAndReleaseTest, EndsAsTheMessagesSay) {
  PlainPatch();
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    // All of a step's messages arrive before its first frame, in the order listed.
    for (const auto& m : step.messages) Midi(m[0], m[1], m[2]);
    const Stereo out = Seconds(step.seconds);
    if (step.heard == Heard::Sound) {
      EXPECT_GT(LevelDb(out.left, step.from), -30) << step.why;
    } else if (step.heard == Heard::Silence) {
      // -120 dB is a millionth of full scale, so a tail that is merely quiet fails; the release
      // must have run out.
      EXPECT_LT(LevelDb(out.left, step.from), -120) << step.why;
    }
  }
  EXPECT_EQ(engine.SoundingVoices(), GetParam().voicesAtTheEnd);
}

// Most silent steps last 0.5 s and listen from frame 12000, five times the 0.05 s release after
// the note-off. The pedal case waits 1 s and listens to the last 0.25 s, by which time a note
// without the pedal would be long gone. KeyHeldThroughPedalLift ends with one voice because its
// key is not let go.
INSTANTIATE_TEST_SUITE_P(
    Messages, HoldAndReleaseTest,
    ::testing::Values(
        HoldCase{"NoteOffReleasesToSilence",
                 {{{{0x90, 60, 100}}, 0.3, Heard::Sound, 4800},
                  {{{0x80, 60, 0}}, 0.5, Heard::Silence, 12000, "the last 0.25 s"}},
                 0},
        HoldCase{"VelocityZeroIsNoteOff", {{{{0x90, 60, 100}}, 0.2}, {{{0x90, 60, 0}}, 0.5, Heard::Silence, 12000}}, 0},
        HoldCase{"SustainPedalHoldsReleasedNotesUntilLifted",
                 {{{{0xB0, 64, 127}, {0x90, 60, 100}}, 0.1},
                  {{{0x80, 60, 0}}, 1.0, Heard::Sound, 36000, "the pedal should hold the note"},
                  {{{0xB0, 64, 0}}, 0.5, Heard::Silence, 12000}},
                 0},
        HoldCase{"KeyHeldThroughPedalLiftKeepsSounding",
                 {{{{0xB0, 64, 127}, {0x90, 60, 100}}, 0.1}, {{{0xB0, 64, 0}}, 0.5, Heard::Sound, 12000}},
                 1},
        HoldCase{"AllNotesOffReleasesEveryNote",
                 {{{{0x90, 48, 100}, {0x90, 55, 100}, {0x90, 60, 100}, {0x90, 64, 100}, {0x90, 67, 100}}, 0.2},
                  {{{0xB0, 123, 0}}, 0.5, Heard::Silence, 12000}},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, AllSoundOffSilencesWithinMillisecondsWithoutAClick) {
  PlainPatch(kWaveSine);
  // With a 5 s release, silence after 10 ms can't come from an ordinary note-off.
  engine.SetParameter(kAmpRelease, 5);
  for (uint8_t note : {48, 55, 60}) Midi(0x90, note, 100);
  const Stereo before = Seconds(0.2);
  const double steadyStep = testsupport::MaxStep(before.left.data() + 4800, before.size() - 4800);
  Midi(0xB0, 120, 0);
  const Stereo out = Seconds(0.1);
  EXPECT_LT(LevelDb(out.left, 480), -120) << "silent 10 ms after all sound off, long release or not";
  // The fade adds some slope of its own to the three sines, hence the half more than their steady
  // step.
  EXPECT_LE(testsupport::MaxStep(out.left.data(), out.size()), steadyStep * 1.5 + 1e-4);
}

TEST_F(EngineTest, ResetSilencesAtOnce) {
  PlainPatch();
  engine.SetParameter(kAmpRelease, 5);
  for (uint8_t note : {48, 60, 72}) Midi(0x90, note, 100);
  Seconds(0.2);
  engine.Reset();
  const Stereo out = Render(512);
  // Unlike all sound off, Reset has no fade: the very first frame must be exactly zero, on both
  // sides.
  EXPECT_EQ(testsupport::Peak(out.left.data(), out.size()), 0.0);
  EXPECT_EQ(testsupport::Peak(out.right.data(), out.size()), 0.0);
  EXPECT_EQ(engine.SoundingVoices(), 0);
}

TEST_F(EngineTest, PitchBendMovesThePitchTwoSemitonesEachWay) {
  PlainPatch();
  struct Case {
    uint8_t lsb, msb;
    double semitones;
  };
  // The bend is msb * 128 + lsb, with 8192 as the centre. 0x7F, 0x7F gives 16383, which is 8191
  // above it and so just short of two semitones; 0, 0 gives the full -2; 0, 0x40 is the centre
  // itself.
  for (const Case& c : {Case{0x7F, 0x7F, 2.0 * 8191 / 8192}, Case{0, 0, -2.0}, Case{0, 0x40, 0.0}}) {
    engine.Reset();
    Midi(0xE0, c.lsb, c.msb);
    Midi(0x90, 69, 100);
    const Stereo out = Seconds(1.0);
    const double expected = 440.0 * std::exp2(c.semitones / 12);
    EXPECT_NEAR(PitchOf(out.left, 4800), expected, expected * 0.0006) << c.semitones << " semitones";
  }
}

TEST_F(EngineTest, BendWhileSoundingGlidesToTheNewPitch) {
  PlainPatch();
  Midi(0x90, 69, 100);
  Seconds(0.2);
  Midi(0xE0, 0x7F, 0x7F);
  const Stereo out = Seconds(1.0);
  // The first 0.1 s is left to the glide. Taking the top bend as a full 2 semitones is off by less
  // than 0.01 Hz, well inside the 0.5 Hz allowed.
  EXPECT_NEAR(PitchOf(out.left, 4800), 440.0 * std::exp2(2.0 / 12), 0.5);
}

// The spectral centroid tells a bright patch from a dull one.
double Centroid(const std::vector<float>& x) {
  const auto mags = testsupport::MagnitudeSpectrum(x.data(), x.size());
  double num = 0, den = 0;
  // Bin 0 is skipped, so a constant offset has no part in the average.
  for (size_t k = 1; k < mags.size(); ++k) {
    num += static_cast<double>(k) * mags[k];
    den += mags[k];
  }
  // Turns the mean bin into Hz: N samples give N / 2 + 1 magnitudes, so 2 * (size - 1) is N. With
  // 1025 magnitudes a bin is 48000 / 2048, about 23.4 Hz. Silence gives 0 instead of a division by
  // zero.
  return den > 0 ? num / den * kRate / (2.0 * static_cast<double>(mags.size() - 1)) : 0;
}

TEST_F(EngineTest, ProgramChangeSelectsAFactoryPresetAndChangesTheSound) {
  Midi(0xC0, 5);  // Glass Keys: sine and triangle, bright but pure
  EXPECT_EQ(engine.GetParameter(kPreset), 5.0f);
  EXPECT_EQ(engine.GetParameter(kOsc1Wave), static_cast<float>(kWaveSine));
  // Nothing has been rendered since the message, so the new values must be readable at once.
  for (uint32_t id = 0; id < kParamCount; ++id)
    EXPECT_EQ(engine.GetParameter(id), FactoryPreset(5).values[id]) << Spec(id).name;
  engine.Reset();
  Midi(0x90, 57, 100);
  const Stereo keys = Seconds(0.5);

  Midi(0xC0, 1);  // Bright Brass: two saws through an opening filter
  // Ends the first preset's note, which would otherwise sound on into the second recording.
  engine.Reset();
  Midi(0x90, 57, 100);
  const Stereo brass = Seconds(0.5);
  EXPECT_EQ(engine.GetParameter(kPreset), 1.0f);
  const double a = Centroid({keys.left.begin() + 12000, keys.left.end()});
  const double b = Centroid({brass.left.begin() + 12000, brass.left.end()});
  // The difference is measured against the lower centroid, so either preset may be the brighter
  // one.
  EXPECT_GT(std::fabs(a - b) / std::min(a, b), 0.25) << a << " Hz against " << b << " Hz";
}

TEST_F(EngineTest, ProgramBeyondThePresetsIsIgnored) {
  Midi(0xC0, 3);
  Midi(0xC0, 100);
  // The number is neither clamped to the last preset nor wrapped round: the earlier choice stays.
  EXPECT_EQ(engine.GetParameter(kPreset), 3.0f);
}

TEST_F(EngineTest, PresetParameterLoadsThePresetLikeProgramChange) {
  engine.SetParameter(kPreset, 6);
  for (uint32_t id = 0; id < kParamCount; ++id) EXPECT_EQ(engine.GetParameter(id), FactoryPreset(6).values[id]);
}

TEST_F(EngineTest, MessageAtOffsetStartsAtThatFrame) {
  PlainPatch();
  // The first two frames, one in the middle and the last of the 256-frame buffer.
  for (uint32_t offset : {0u, 1u, 100u, 255u}) {
    engine.Reset();
    const MidiMessage on{offset, 0x90, 69, 127};
    Stereo out{std::vector<float>(256), std::vector<float>(256)};
    engine.Render(out.left.data(), out.right.data(), 256, &on, 1);
    // With a threshold of 0, the note's own first sample must already differ from zero, and
    // everything before it must be exactly zero.
    EXPECT_EQ(testsupport::FirstNonSilentFrame(out.left.data(), 256, 0.0f), static_cast<long>(offset));
  }
}

TEST_F(EngineTest, NoteOffAtOffsetEndsTheNoteThere) {
  PlainPatch();
  engine.SetParameter(kAmpRelease, 0.001f);
  engine.Reset();
  Midi(0x90, 69, 127);
  Render(4800);
  const MidiMessage off{100, 0x80, 69, 0};
  Stereo out{std::vector<float>(1024), std::vector<float>(1024)};
  engine.Render(out.left.data(), out.right.data(), 1024, &off, 1);
  EXPECT_GT(LevelDb(out.left, 0, 100), -30) << "still sounding before the offset";
  // The 1 ms release is 48 frames, so it is over by about frame 148; listening from 400 leaves a
  // wide margin.
  EXPECT_LT(LevelDb(out.left, 400), -120) << "released from frame 100 on";
}

TEST_F(EngineTest, MessagesSplitABufferInOrder) {
  PlainPatch();
  // The order of the two messages at frame 64 matters: with the note-off first, note 60 would
  // sound from there.
  const MidiMessage messages[] = {{64, 0x90, 60, 100}, {64, 0x80, 60, 0}, {200, 0x90, 72, 100}};
  Stereo out{std::vector<float>(512), std::vector<float>(512)};
  engine.Render(out.left.data(), out.right.data(), 512, messages, 3);
  EXPECT_EQ(testsupport::FirstNonSilentFrame(out.left.data(), 512, 0.0f), 200)
      << "a note on and off at the same frame leaves nothing before the next note";
}

TEST_F(EngineTest, VolumeControllerScalesTheOutput) {
  PlainPatch();
  Midi(0x90, 60, 100);
  const double full = LevelDb(Seconds(0.3).left, 4800);
  Midi(0xB0, 7, 64);
  Seconds(0.1);
  const double half = LevelDb(Seconds(0.3).left);
  // The controller follows a square law: (64 / 127) squared is about 0.254, or 11.9 dB down. The
  // 0.1 s above lets the volume finish its glide first.
  EXPECT_NEAR(full - half, -40 * std::log10(64.0 / 127.0), 0.5);
  Midi(0xB0, 121, 0);  // reset controllers leaves the volume alone
  EXPECT_NEAR(LevelDb(Seconds(0.3).left), half, 0.5);
}

TEST_F(EngineTest, ResetControllersReleasesThePedalAndCentresTheBend) {
  PlainPatch();
  Midi(0xE0, 0, 0);
  Midi(0xB0, 64, 127);
  Midi(0x90, 69, 100);
  Midi(0x80, 69, 0);
  Seconds(0.1);
  Midi(0xB0, 121, 0);
  EXPECT_LT(LevelDb(Seconds(0.5).left, 12000), -120) << "the pedal's held note is released";
  Midi(0x90, 69, 100);
  // A bend left fully down would give 392 Hz here.
  EXPECT_NEAR(PitchOf(Seconds(1.0).left, 4800), 440.0, 0.3) << "the bend is back at the centre";
}

TEST_F(EngineTest, ChannelPressureOpensTheFilter) {
  PlainPatch();
  engine.SetParameter(kFilterCutoff, 300);
  engine.SetParameter(kPressureFilter, 3);
  Midi(0x90, 45, 100);
  const double dull = Centroid(Seconds(0.5).left);
  Midi(0xD0, 127);
  Seconds(0.1);
  const double bright = Centroid(Seconds(0.5).left);
  EXPECT_GT(bright, dull * 1.5);
}

TEST_F(EngineTest, PolyphonicPressureOpensOnlyItsNotesFilter) {
  PlainPatch();
  engine.SetParameter(kFilterCutoff, 200);
  engine.SetParameter(kPressureFilter, 4);
  engine.Reset();
  Midi(0x90, 33, 100);  // 55 Hz
  Midi(0x90, 40, 100);  // 82.4 Hz
  Seconds(0.2);
  auto harmonicLevel = [](const std::vector<float>& x, double hz) {
    const auto mags = testsupport::MagnitudeSpectrum(x.data(), x.size());
    const double bin = kRate / (2.0 * static_cast<double>(mags.size() - 1));
    double peak = 0;
    // Takes the highest of seven bins, since a harmonic seldom falls exactly on one. `hz` must lie
    // at least three bins from either end of the spectrum, or the index runs outside it.
    for (long k = std::lround(hz / bin) - 3; k <= std::lround(hz / bin) + 3; ++k)
      peak = std::max(peak, mags[static_cast<size_t>(k)]);
    return 20 * std::log10(peak + 1e-12);
  };
  // 1375 Hz is the 25th harmonic of note 33 and 1401 Hz the 17th of note 40; neither is near a
  // harmonic of the other note.
  const Stereo before = Seconds(0.7);
  // The value goes to note 40 alone; the 0.1 s that follows gives the filter time to open before
  // the second measurement.
  Midi(0xA0, 40, 127);
  Seconds(0.1);
  const Stereo after = Seconds(0.7);
  EXPECT_GT(harmonicLevel(after.left, 1401.2) - harmonicLevel(before.left, 1401.2), 12) << "the pressed note brightens";
  EXPECT_NEAR(harmonicLevel(after.left, 1375), harmonicLevel(before.left, 1375), 1.5) << "the other note does not";
}

TEST_F(EngineTest, ModWheelAddsVibrato) {
  PlainPatch(kWaveSine);
  engine.SetParameter(kWheelVibrato, 100);
  engine.SetParameter(kLfoRate, 5);
  engine.SetParameter(kLfoWave, kLfoSine);
  Midi(0x90, 69, 100);
  // Zero-crossing periods vary with vibrato, not without.
  auto spread = [&] {
    const Stereo out = Seconds(1.0);
    double lo = 1e9, hi = 0;
    long last = -1;
    for (size_t i = 4800; i + 1 < out.size(); ++i) {
      // Counts upward crossings only, so the distance between two is a whole period.
      if (out.left[i] <= 0 && out.left[i + 1] > 0) {
        if (last >= 0) {
          const double period = static_cast<double>(static_cast<long>(i) - last);
          lo = std::min(lo, period);
          hi = std::max(hi, period);
        }
        last = static_cast<long>(i);
      }
    }
    return hi - lo;
  };
  const double still = spread();
  Midi(0xB0, 1, 127);
  const double moving = spread();
  // Crossings fall on whole frames: 440 Hz has a period of 109.09 frames, so even a steady note
  // gives both 109 and 110, a spread of 1.
  EXPECT_LE(still, 1.0);
  EXPECT_GE(moving, 4.0);
}

// Synced, the LFO's cycle is a note length of the host's tempo, in phase with its beat: a square
// LFO on pitch is up for the first half of each quarter and down for the second; unsynced, the
// host's beat does not move it.
TEST_F(EngineTest, ASyncedLfoFollowsTheHostsBeat) {
  PlainPatch(kWaveSine);
  engine.SetParameter(kLfoWave, kLfoSquare);
  engine.SetParameter(kLfoPitch, 100);
  // A free cycle of 20 s, with halves of 10 s, is far longer than the 1.2 s this test renders.
  engine.SetParameter(kLfoRate, 0.05f);
  Midi(0x90, 69, 100);
  Seconds(0.2);
  // 0.2 s from a point of the quarter, the host rolling at 120 beats per minute.
  auto pitchFrom = [&](double quarters) {
    std::vector<float> left(static_cast<size_t>(0.2 * kRate)), right(left.size());
    for (size_t done = 0; done < left.size(); done += 256) {
      // 120 beats per minute are 2 quarters per second, so the position is brought up to date
      // before each buffer. The 0.2 s cover 0.4 of a quarter: 0.0 to 0.4 stays in the first half
      // of the beat, 0.5 to 0.9 in the second.
      engine.SetTempo({true, true, 120, quarters + static_cast<double>(done) / kRate * 2});
      engine.Render(&left[done], &right[done], static_cast<uint32_t>(std::min<size_t>(256, left.size() - done)));
    }
    return testsupport::PeakFrequency(left.data(), left.size(), kRate);
  };
  engine.SetParameter(kLfoSync, kLfoSyncQuarter);
  const double up = pitchFrom(0.0), down = pitchFrom(0.5), nextBeatUp = pitchFrom(3.0);
  // A depth of 100 cents each way puts up and down 200 cents apart, a ratio of about 1.122.
  EXPECT_NEAR(up / down, std::pow(2.0, 200.0 / 1200), 0.01) << up << " Hz against " << down << " Hz";
  EXPECT_NEAR(nextBeatUp, up, 2.0);
  engine.SetParameter(kLfoSync, kLfoSyncOff);
  EXPECT_NEAR(pitchFrom(0.0), pitchFrom(0.5), 2.0) << "the free LFO does not follow the beat";
}

}  // namespace
}  // namespace synthtest
