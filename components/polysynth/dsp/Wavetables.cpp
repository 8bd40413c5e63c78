#include "dsp/Wavetables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace polysynth {
namespace {

// Every table is a partial sine series, and level i holds the harmonics of level i + 1 plus a
// few more. So the series is summed once, from the sparsest level up, copying out each level on
// the way: each harmonic is added once in all. sin(n x) comes from the recurrence
// sin((n + 1) x) = 2 cos(x) sin(n x) - sin((n - 1) x); its error in double stays far below a
// float's resolution. Samples are independent, so a small block of them is carried through all
// harmonics in registers. A table is odd (t[N - k] = -t[k]), so only the first half is summed.
// All of it takes one or two milliseconds, where a transform per level took twenty at every
// process start.
template <typename Coefficient>
void SynthesizeLevels(std::vector<float>& out, Coefficient b) {
  constexpr int kSize = Wavetables::kSize, kHalf = kSize / 2, kLevels = Wavetables::kLevels, kBlock = 8;
  int harmonics[kLevels];
  for (int level = 0; level < kLevels; ++level) harmonics[level] = std::min(Wavetables::Harmonics(level), kHalf - 1);
  std::vector<double> coefficient(kHalf);
  for (int n = 1; n < kHalf; ++n) coefficient[n] = b(n);

  // Pairs of doubles, so the block is held in vector registers whatever the target.
  typedef double Pair __attribute__((vector_size(16)));
  constexpr int kPairs = kBlock / 2;
  static_assert(kHalf % kBlock == 0);
  for (int k0 = 0; k0 < kHalf; k0 += kBlock) {
    Pair sum[kPairs] = {}, current[kPairs], previous[kPairs] = {}, twiceCos[kPairs];
    for (int p = 0; p < kPairs; ++p) {
      const double x0 = 2 * std::numbers::pi * (k0 + 2 * p) / kSize,
                   x1 = 2 * std::numbers::pi * (k0 + 2 * p + 1) / kSize;
      current[p] = Pair{std::sin(x0), std::sin(x1)};
      twiceCos[p] = Pair{2 * std::cos(x0), 2 * std::cos(x1)};
    }
    int added = 0;
    for (int level = kLevels - 1; level >= 0; --level) {
      for (int n = added + 1; n <= harmonics[level]; ++n) {
        const double c = coefficient[n];
        for (int p = 0; p < kPairs; ++p) {
          sum[p] += c * current[p];
          const Pair next = twiceCos[p] * current[p] - previous[p];
          previous[p] = current[p];
          current[p] = next;
        }
      }
      added = std::max(added, harmonics[level]);
      float* table = &out[static_cast<size_t>(level) * (kSize + 1)];
      for (int j = 0; j < kBlock; ++j) {
        table[k0 + j] = static_cast<float>(sum[j / 2][j % 2]);
        table[kSize - (k0 + j)] = -table[k0 + j];
      }
    }
  }
  // sin(0) and sin(pi n) vanish; set them exactly rather than by the recurrence.
  for (int level = 0; level < kLevels; ++level) {
    float* table = &out[static_cast<size_t>(level) * (kSize + 1)];
    table[0] = table[kHalf] = table[kSize] = 0.0f;
  }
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
  // A rising ramp from -1 to +1, and a triangle that starts at 0 going up.
  SynthesizeLevels(mSaw, [](int n) { return -2.0 / (pi * n); });
  SynthesizeLevels(mTriangle, [](int n) {
    if (n % 2 == 0) return 0.0;
    return (((n - 1) / 2) % 2 ? -8.0 : 8.0) / (pi * pi * n * n);
  });
  for (int k = 0; k < kSize; ++k) mSine[k] = static_cast<float>(std::sin(2 * pi * k / kSize));
  mSine[kSize] = mSine[0];
}

const Wavetables& Wavetables::Instance() {
  static const Wavetables tables;
  return tables;
}

}  // namespace polysynth
