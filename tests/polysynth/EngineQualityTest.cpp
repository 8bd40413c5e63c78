// What makes the engine clean: no clicks on parameter changes or steals, band-limited
// oscillators, no allocation while rendering, parameters set from another thread.
#include <atomic>
#include <string>
#include <thread>

#include "EngineFixture.h"
#include "support/AllocationCounter.h"

namespace synthtest {
namespace {

using namespace polysynth;

// Takes the worse of the two channels, so a jump on one side alone still counts. `from` must not
// exceed the size, since the subtraction is unsigned.
double Step(const Stereo& s, size_t from = 0) {
  return std::max(testsupport::MaxStep(s.left.data() + from, s.size() - from),
                  testsupport::MaxStep(s.right.data() + from, s.size() - from));
}

struct ChangeCase {
  const char* what;
  ParamId id;
  float from, to;
  Waveform wave;
};

class ParameterClickTest : public EngineTest, public ::testing::WithParamInterface<ChangeCase> {};

// The largest sample-to-sample step while the change glides may not exceed what the sound
// has on its own before and after it.
TEST_P(ParameterClickTest, ChangeWhileSoundingDoesNotClick) {
  const ChangeCase& c = GetParam();
  PlainPatch(c.wave);
  engine.SetParameter(c.id, c.from);
  // Puts the smoothed values at `from`; without it the note would begin during a glide from the
  // plain patch's value.
  engine.Reset();
  Midi(0x90, 45, 100);
  // 4800 frames are 0.1 s, past the 2 ms attack and the 50 ms decay, so the remaining 9600 frames
  // show the held note alone.
  const double before = Step(Seconds(0.3), 4800);
  engine.SetParameter(c.id, c.to);
  const Stereo during = Seconds(0.2);
  const double after = Step(Seconds(0.3), 4800);
  // The rougher end sets the bound: from -40 to 6 dB the level rises about 200 times, so `before`
  // alone would fail even a smooth glide. The added 2e-4 keeps the bound above zero when both
  // steps are tiny.
  EXPECT_LE(Step(during), 1.25 * std::max(before, after) + 2e-4) << before << " before, " << after << " after";
}

INSTANTIATE_TEST_SUITE_P(Parameters, ParameterClickTest,
                         ::testing::Values(ChangeCase{"volume", kVolume, -40, 6, kWaveSine},
                                           ChangeCase{"level", kOsc1Level, 0, 100, kWaveSine},
                                           ChangeCase{"cutoff", kFilterCutoff, 20000, 60, kWaveSine},
                                           ChangeCase{"cutoff up", kFilterCutoff, 60, 20000, kWaveSine},
                                           ChangeCase{"resonance", kFilterResonance, 0, 100, kWaveTriangle},
                                           ChangeCase{"slope", kFilterSlope, 0, 1, kWaveTriangle},
                                           ChangeCase{"wave", kOsc1Wave, kWaveSine, kWaveTriangle, kWaveSine},
                                           ChangeCase{"octave", kOsc1Octave, 0, 2, kWaveSine},
                                           ChangeCase{"spread", kSpread, 0, 100, kWaveSine},
                                           ChangeCase{"sub", kSubLevel, 0, 100, kWaveSine}),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           // A test name can't contain a space: "cutoff up" becomes "cutoff_up",
                           // still distinct from "cutoff".
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

TEST_F(EngineTest, ProgramChangeWhileHoldingANoteDoesNotClick) {
  engine.SetParameter(kPreset, 5);
  engine.Reset();
  Midi(0x90, 57, 100);
  const double before = Step(Seconds(0.3), 4800);
  // Replaces the whole patch under the held note, where the cases above move one parameter each.
  Midi(0xC0, 7);
  const Stereo during = Seconds(0.1);
  const double after = Step(Seconds(0.3), 4800);
  EXPECT_LE(Step(during), 1.25 * std::max(before, after) + 2e-4);
}

TEST_F(EngineTest, NoteStartHasNoClick) {
  PlainPatch(kWaveSaw);
  engine.SetParameter(kAmpAttack, 0.001f);
  engine.Reset();
  Midi(0x90, 60, 127);
  const Stereo out = Render(96);
  // A 1 ms attack rises over 48 frames: no single step is near full scale.
  EXPECT_LT(Step(out), 0.1);
}

// Smoothing keeps a change from clicking under a sounding note. While nothing sounds there is
// nothing to click: a change made then is there in full from the next note's first sample.
TEST_F(EngineTest, AChangeMadeWhileSilentIsThereInFullAtTheNextNote) {
  PlainPatch(kWaveSaw);
  Midi(0x90, 60, 100);
  Seconds(0.2);
  Midi(0x80, 60);
  Seconds(0.5);
  // The rest depends on no voice being left, since under a sounding note the changes below would
  // glide. The 0.05 s release ends well within the 0.5 s rendered.
  ASSERT_EQ(engine.SoundingVoices(), 0);
  engine.SetParameter(kVolume, -24);
  engine.SetParameter(kFilterCutoff, 500);
  Midi(0x90, 60, 100);
  const Stereo changed = Seconds(0.05);

  SynthEngine fresh(kRate);
  PlainPatch(fresh, kWaveSaw);
  fresh.SetParameter(kVolume, -24);
  fresh.SetParameter(kFilterCutoff, 500);
  // The reference gets its targets through Reset; `engine` had none after its changes and must
  // match all the same.
  fresh.Reset();
  fresh.HandleMidi(0x90, 60, 100);
  const Stereo expected = Render(fresh, changed.size());
  // The oscillator's phase differs from one note to the next: the levels are compared, over
  // the first 5 ms (where a glide from 0 dB and an open filter would show) and over 50 ms.
  EXPECT_NEAR(LevelDb(changed.left, 0, 240), LevelDb(expected.left, 0, 240), 0.5);
  EXPECT_NEAR(LevelDb(changed.left), LevelDb(expected.left), 0.5);
}

TEST_F(EngineTest, ThirtyThirdNoteStealsTheOldestWithoutAClick) {
  PlainPatch(kWaveSine);
  ASSERT_EQ(engine.GetParameter(kVoices), 32.0f);
  // Notes 36 to 67 take all 32 voices in order, so 36 is the oldest when note 80 arrives.
  for (uint8_t note = 36; note < 68; ++note) Midi(0x90, note, 90);
  const double steady = Step(Seconds(0.3), 4800);
  EXPECT_EQ(engine.SoundingVoices(), 32);
  Midi(0x90, 80, 90);
  const Stereo steal = Seconds(0.05);
  EXPECT_LE(Step(steal), 1.25 * steady + 2e-4);
  EXPECT_EQ(engine.SoundingVoices(), 32) << "the stolen voice has faded out";
  EXPECT_EQ(engine.VoicesPlaying(36), 0) << "the oldest held note goes";
  EXPECT_EQ(engine.VoicesPlaying(37), 1);
  EXPECT_EQ(engine.VoicesPlaying(80), 1);
}

TEST_F(EngineTest, StealingTakesAReleasedNoteBeforeAHeldOne) {
  PlainPatch(kWaveSine);
  // With the plain patch's 0.05 s release, note 50 could be gone before note 80 arrives and leave
  // a free voice, with nothing to steal.
  engine.SetParameter(kAmpRelease, 8);
  engine.Reset();
  for (uint8_t note = 36; note < 68; ++note) Midi(0x90, note, 90);
  Seconds(0.1);
  // Note 50 was the fifteenth to start, so a choice by age alone would take 36 instead.
  Midi(0x80, 50, 0);
  Seconds(0.05);
  Midi(0x90, 80, 90);
  Seconds(0.05);
  EXPECT_EQ(engine.VoicesPlaying(50), 0) << "the released note is taken";
  EXPECT_EQ(engine.VoicesPlaying(36), 1) << "the oldest held note stays";
  EXPECT_EQ(engine.VoicesPlaying(80), 1);
}

TEST_F(EngineTest, RepeatedNoteRetriggersItsOwnVoice) {
  PlainPatch();
  Midi(0x90, 60, 100);
  Seconds(0.1);
  Midi(0x80, 60, 0);
  // Nothing is rendered between the note-off and this note-on, so the first voice has not yet
  // faded when its note returns.
  Midi(0x90, 60, 100);
  Seconds(0.1);
  EXPECT_EQ(engine.SoundingVoices(), 1);
}

TEST_F(EngineTest, SixtyFourVoicesSoundWhenAllowed) {
  PlainPatch();
  engine.SetParameter(kVoices, 64);
  for (uint8_t note = 30; note < 94; ++note) Midi(0x90, note, 90);
  Seconds(0.05);
  EXPECT_EQ(engine.SoundingVoices(), 64);
}

struct AliasCase {
  Waveform wave;
  int note;
};

class AliasTest : public EngineTest, public ::testing::WithParamInterface<AliasCase> {};

// Notes 107 and 108 are 3951 and 4186 Hz: aliases of their harmonics fall between them.
TEST_P(AliasTest, HighNoteAliasesStayBelowMinus60Db) {
  PlainPatch(GetParam().wave);
  Midi(0x90, static_cast<uint8_t>(GetParam().note), 127);
  // 1.6 s are 76800 frames, enough for the 9600 skipped and the 65536 measured below. A longer
  // window needs a longer render.
  const Stereo out = Seconds(1.6);
  const auto report = testsupport::MeasureAliasing(out.left.data() + 9600, 65536, kRate, NoteHz(GetParam().note));
  EXPECT_LT(report.strongestAliasDb, -60) << "at " << report.strongestAliasHz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Waves, AliasTest,
                         ::testing::Values(AliasCase{kWaveSaw, 107}, AliasCase{kWaveSaw, 108},
                                           AliasCase{kWaveSquare, 107}, AliasCase{kWavePulse, 108},
                                           AliasCase{kWaveTriangle, 107}, AliasCase{kWaveSaw, 100}),
                         [](const auto& info) {
                           // The saw appears three times, so the note number is needed to keep the
                           // names unique.
                           return std::string(Spec(kOsc1Wave).valueNames[info.param.wave]) + "_note" +
                                  std::to_string(info.param.note);
                         });

TEST_F(EngineTest, RenderAllocatesNothing) {
  engine.SetParameter(kVoices, 64);
  Render(256);
  using testsupport::AllocationCounter;
  AllocationCounter::Reset();
  AllocationCounter::WatchThisThread();
  for (uint8_t note = 30; note < 100; ++note) Midi(0x90, note, 100);  // steals too
  Render(4096);
  // A program change, a bend, the pedal down and all notes off, at rising offsets inside the 512
  // frames. The bend is 0x50 * 128 = 10240, which is 2048 above the centre of 8192, or half a
  // semitone up.
  const MidiMessage messages[] = {{10, 0xC0, 3, 0}, {20, 0xE0, 0, 0x50}, {30, 0xB0, 64, 127}, {40, 0xB0, 123, 0}};
  std::vector<float> l(512), r(512);
  AllocationCounter::WatchThisThread(false);
  AllocationCounter::Reset();  // the vectors above are the test's own
  AllocationCounter::WatchThisThread();
  // From here to the end of the watch, the calls go straight to the engine with buffers that
  // already exist; the Render helper would add its own vectors to the count.
  engine.Render(l.data(), r.data(), 512, messages, 4);
  engine.SetParameter(kFilterCutoff, 300);
  engine.Render(l.data(), r.data(), 512);
  engine.Reset();
  engine.Render(l.data(), r.data(), 512);
  AllocationCounter::WatchThisThread(false);
  EXPECT_EQ(AllocationCounter::Count(), 0);
}

TEST_F(EngineTest, ParametersSetFromAnotherThreadWhileRendering) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // The cutoff runs from 100 to 5099 and the preset through its whole range. A preset sets the
      // cutoff too, so the two calls keep overwriting each other while the test thread renders.
      engine.SetParameter(kFilterCutoff, 100.0f + static_cast<float>(i % 5000));
      engine.SetParameter(kPreset, static_cast<float>(i % kPresetCount));
    }
  });
  for (uint8_t note = 40; note < 60; ++note) Midi(0x90, note, 100);
  const Stereo out = Seconds(0.5);
  stop = true;
  // The writer must be joined before the assertions: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole program.
  writer.join();
  for (float x : out.left) ASSERT_TRUE(std::isfinite(x));
  // 4.0 is 12 dB over full scale, which leaves room for twenty notes at once but not for a filter
  // that runs away.
  EXPECT_LT(testsupport::Peak(out.left.data(), out.size()), 4.0);
}

}  // namespace
}  // namespace synthtest
