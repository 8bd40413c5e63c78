// The per-sample work of the voices, several voices at once: each voice is one lane of a
// vector, so four voices cost little more than one did sample by sample. Each
// lane does exactly the arithmetic a single voice did, and the lanes are added to the output
// one after another in the voices' order, so the sound is the same sample for sample.
#pragma once

#include <cstdint>

namespace polysynth {

struct BlockParams;

// One oscillator of one voice for a block.
struct OscBlock {
  const float* table = nullptr;
  uint32_t increment = 0;
  uint32_t pulseOffset = 0;  // phase of the subtracted ramp for square and pulse
};

// What one voice needs for the samples of a block, worked out once per block (Voice::Begin),
// and the state it carries to the next (filter integrators, phases, noise).
struct VoiceBlock {
  OscBlock osc[2];
  OscBlock sub;
  float m[5], dm[5];  // the first filter stage in state-space form, ramped
  float b[3], db[3];  // the second stage's coefficients, ramped
  float pl, pr, dpl, dpr;
  float ic[4];
  uint32_t phase[3];
  uint32_t noise;
};

// What a block plays, the same for every voice: which oscillators sound and how.
struct BlockShape {
  bool osc1, osc2, sub, noise, fourPole;

  static BlockShape Of(const BlockParams& p);
};

// Adds the voices' output for one block to left and right; their states move on.
void RenderVoiceLanes(const BlockParams& p, VoiceBlock* voices, int count, float* left, float* right);

}  // namespace polysynth
