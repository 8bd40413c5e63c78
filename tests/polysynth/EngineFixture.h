// An engine at 48 kHz with a plain, predictable patch, and helpers to render and listen.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/SynthEngine.h"
#include "support/AudioAnalysis.h"

namespace synthtest {

constexpr double kRate = 48000;

inline double NoteHz(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }

struct Stereo {
  std::vector<float> left, right;
  size_t size() const { return left.size(); }
};

class EngineTest : public ::testing::Test {
 protected:
  // One oscillator into an open filter, quick envelopes: what comes out is easy to reason about.
  void PlainPatch(polysynth::Waveform wave = polysynth::kWaveSaw) { PlainPatch(engine, wave); }
  static void PlainPatch(polysynth::SynthEngine& synth, polysynth::Waveform wave) {
    using namespace polysynth;
    synth.SetParameter(kOsc1Wave, wave);
    synth.SetParameter(kOsc2Level, 0);
    synth.SetParameter(kSubLevel, 0);
    synth.SetParameter(kNoiseLevel, 0);
    synth.SetParameter(kFilterCutoff, 20000);
    synth.SetParameter(kFilterResonance, 0);
    synth.SetParameter(kFilterEnvAmount, 0);
    synth.SetParameter(kFilterKeyTrack, 0);
    synth.SetParameter(kFilterVelocity, 0);
    synth.SetParameter(kLfoFilter, 0);
    synth.SetParameter(kLfoPitch, 0);
    synth.SetParameter(kWheelVibrato, 0);
    synth.SetParameter(kAmpAttack, 0.002f);
    synth.SetParameter(kAmpDecay, 0.05f);
    synth.SetParameter(kAmpSustain, 100);
    synth.SetParameter(kAmpRelease, 0.05f);
    synth.SetParameter(kSpread, 0);
    synth.Reset();  // the smoothed values start at their targets
  }

  // Renders frames in buffers of `block` frames; messages apply at the start of the first.
  Stereo Render(size_t frames, size_t block = 256) { return Render(engine, frames, block); }
  static Stereo Render(polysynth::SynthEngine& synth, size_t frames, size_t block = 256) {
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t done = 0; done < frames; done += block) {
      const auto n = static_cast<uint32_t>(std::min(block, frames - done));
      synth.Render(&out.left[done], &out.right[done], n);
    }
    return out;
  }
  Stereo Seconds(double seconds) { return Render(static_cast<size_t>(seconds * kRate)); }

  void Midi(uint8_t status, uint8_t d1, uint8_t d2 = 0) { engine.HandleMidi(status, d1, d2); }

  static double PitchOf(const std::vector<float>& x, size_t from = 0) {
    return testsupport::PeakFrequency(x.data() + from, x.size() - from, kRate);
  }
  static double LevelDb(const std::vector<float>& x, size_t from = 0, size_t count = SIZE_MAX) {
    return testsupport::RmsDb(x.data() + from, std::min(count, x.size() - from));
  }

  polysynth::SynthEngine engine{kRate};
};

}  // namespace synthtest
