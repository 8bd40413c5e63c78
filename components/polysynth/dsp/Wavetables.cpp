#include "dsp/Wavetables.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace polysynth {
namespace {

// In-place radix-2 inverse DFT without scaling: x[k] = sum X[n] e^{+2 pi i n k / N}.
void InverseFft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = 2 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// Fills one table from sine-series coefficients b(n), n = 1..harmonics.
template <typename Coefficient>
void Synthesize(float* out, int harmonics, Coefficient b) {
  std::vector<std::complex<double>> spectrum(Wavetables::kSize);
  for (int n = 1; n <= harmonics && n < Wavetables::kSize / 2; ++n) spectrum[n] = b(n);
  InverseFft(spectrum);
  for (int k = 0; k < Wavetables::kSize; ++k) out[k] = static_cast<float>(spectrum[k].imag());
  out[Wavetables::kSize] = out[0];
}

}  // namespace

int Wavetables::Harmonics(int level) {
  const int h = static_cast<int>(std::floor(kTopHarmonics * std::exp2(-level / 6.0) + 1e-9));
  return h < 1 ? 1 : h;
}

namespace {

// The level for each number of harmonics that fit below Nyquist, 0..kTopHarmonics.
struct LevelTable {
  int level[Wavetables::kTopHarmonics + 1];
  LevelTable() {
    level[0] = Wavetables::kLevels - 1;
    for (int allowed = 1; allowed <= Wavetables::kTopHarmonics; ++allowed) {
      int l = 0;
      while (l < Wavetables::kLevels - 1 && Wavetables::Harmonics(l) > allowed) ++l;
      level[allowed] = l;
    }
  }
};
const LevelTable kLevelTable;

}  // namespace

int Wavetables::LevelFor(float cyclesPerSample) {
  if (!(cyclesPerSample > 0.5f / kTopHarmonics)) return 0;  // every harmonic fits
  const int allowed = static_cast<int>(0.5f / cyclesPerSample);
  return kLevelTable.level[allowed > kTopHarmonics ? kTopHarmonics : allowed];
}

Wavetables::Wavetables()
    : mSaw(static_cast<size_t>(kLevels) * (kSize + 1)),
      mTriangle(static_cast<size_t>(kLevels) * (kSize + 1)),
      mSine(kSize + 1) {
  using std::numbers::pi;
  for (int level = 0; level < kLevels; ++level) {
    const int h = Harmonics(level);
    // A rising ramp from -1 to +1, and a triangle that starts at 0 going up.
    Synthesize(&mSaw[static_cast<size_t>(level) * (kSize + 1)], h, [](int n) { return -2.0 / (pi * n); });
    Synthesize(&mTriangle[static_cast<size_t>(level) * (kSize + 1)], h, [](int n) {
      if (n % 2 == 0) return 0.0;
      return (((n - 1) / 2) % 2 ? -8.0 : 8.0) / (pi * pi * n * n);
    });
  }
  for (int k = 0; k <= kSize; ++k) mSine[k] = static_cast<float>(std::sin(2 * pi * k / kSize));
}

const Wavetables& Wavetables::Instance() {
  static const Wavetables tables;
  return tables;
}

}  // namespace polysynth
