// Aliasing of a sawtooth near 4 kHz at 48 kHz, by FFT: the strongest component away from the
// harmonics, relative to the fundamental. An exact 4000 Hz folds every alias onto a harmonic
// (48000 / 4000 is whole), so notes 107 and 108 (3951 and 4186 Hz) show the aliases; a naive
// (not band-limited) sawtooth is measured alongside for scale.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "dsp/SynthEngine.h"
#include "support/AudioAnalysis.h"

namespace {

constexpr double kRate = 48000;
constexpr size_t kFrames = 1 << 16;

std::vector<float> RenderSaw(int note, float tuneCents, polysynth::Waveform wave) {
  using namespace polysynth;
  SynthEngine engine(kRate);
  engine.SetParameter(kOsc1Wave, wave);
  engine.SetParameter(kOsc2Level, 0);
  engine.SetParameter(kFilterCutoff, 20000);
  engine.SetParameter(kFilterResonance, 0);
  engine.SetParameter(kFilterEnvAmount, 0);
  engine.SetParameter(kFilterKeyTrack, 0);
  engine.SetParameter(kLfoFilter, 0);
  engine.SetParameter(kAmpAttack, 0.001f);
  engine.SetParameter(kAmpSustain, 100);
  engine.SetParameter(kTune, tuneCents);
  engine.Reset();
  engine.HandleMidi(0x90, static_cast<uint8_t>(note), 127);
  std::vector<float> left(kFrames + 9600), right(left.size());
  for (size_t i = 0; i < left.size(); i += 256)
    engine.Render(&left[i], &right[i], static_cast<uint32_t>(std::min<size_t>(256, left.size() - i)));
  return {left.begin() + 9600, left.end()};
}

std::vector<float> NaiveSaw(double hz) {
  std::vector<float> x(kFrames);
  double phase = 0.37;
  for (float& v : x) {
    v = static_cast<float>(2 * phase - 1);
    phase += hz / kRate;
    phase -= std::floor(phase);
  }
  return x;
}

void Report(const char* what, double hz, const std::vector<float>& x) {
  const auto r = testsupport::MeasureAliasing(x.data(), x.size(), kRate, hz);
  std::printf("%-34s %8.1f Hz   strongest alias %7.1f dB at %7.0f Hz\n", what, hz, r.strongestAliasDb,
              r.strongestAliasHz);
}

}  // namespace

int main() {
  const double c8 = 440.0 * std::exp2((108 - 69) / 12.0), b7 = 440.0 * std::exp2((107 - 69) / 12.0);
  Report("polysynth saw, note 107", b7, RenderSaw(107, 0, polysynth::kWaveSaw));
  Report("polysynth saw, note 108", c8, RenderSaw(108, 0, polysynth::kWaveSaw));
  const float toFour = static_cast<float>(1200 * std::log2(4000 / b7));
  Report("polysynth saw, tuned to 4000 Hz", 4000, RenderSaw(107, toFour, polysynth::kWaveSaw));
  Report("polysynth square, note 107", b7, RenderSaw(107, 0, polysynth::kWaveSquare));
  Report("naive saw (for scale)", b7, NaiveSaw(b7));
  return 0;
}
