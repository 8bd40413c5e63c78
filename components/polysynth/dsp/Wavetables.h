// Band-limited single-cycle tables with mip-map levels: level i holds the harmonics
// 1..H(i), H falling by a sixth of an octave per level, so a voice reads the level whose
// highest harmonic stays below Nyquist for its pitch. Built once per process, shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace polysynth {

class Wavetables {
 public:
  static constexpr int kSizeBits = 11;
  static constexpr int kSize = 1 << kSizeBits;  // samples per cycle
  static constexpr int kLevels = 55;
  static constexpr int kTopHarmonics = 512;

  // Built on first use, which must not be the audio thread (the engine asks in its constructor).
  static const Wavetables& Instance();

  // Each table has kSize + 1 samples (the first repeated) for interpolation.
  const float* Saw(int level) const { return &mSaw[static_cast<std::size_t>(level) * (kSize + 1)]; }
  const float* Triangle(int level) const { return &mTriangle[static_cast<std::size_t>(level) * (kSize + 1)]; }
  const float* Sine() const { return mSine.data(); }

  static int Harmonics(int level);
  // The level for a pitch given in cycles per sample: the richest one that does not alias.
  static int LevelFor(float cyclesPerSample);

 private:
  Wavetables();
  std::vector<float> mSaw, mTriangle, mSine;
};

// Reads a table at a 32-bit phase (a full turn is 2^32) with linear interpolation.
inline float ReadTable(const float* table, uint32_t phase) {
  constexpr int kFracBits = 32 - Wavetables::kSizeBits;
  const uint32_t index = phase >> kFracBits;
  const float frac = static_cast<float>(phase & ((1u << kFracBits) - 1)) * (1.0f / static_cast<float>(1u << kFracBits));
  const float a = table[index];
  return a + frac * (table[index + 1] - a);
}

}  // namespace polysynth
