// The engine's output sample for sample: each case plays a fixed passage and compares a
// fingerprint of every bit it renders with the one recorded when the sound was last meant to
// change. A faster render (voices in vector lanes, another loop order) must keep these; a
// change of the sound itself records new ones and says so in its commit.
#include <cstdint>
#include <cstring>

#include "EngineFixture.h"

namespace synthtest {
namespace {

using namespace polysynth;

uint64_t Fingerprint(const Stereo& s) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a over the samples' bits
  auto add = [&h](float x) {
    x += 0.0f;  // -0 and +0 are the same sound
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    for (int b = 0; b < 4; ++b) {
      h ^= (bits >> (8 * b)) & 0xffu;
      h *= 0x100000001b3ull;
    }
  };
  for (size_t i = 0; i < s.size(); ++i) {
    add(s.left[i]);
    add(s.right[i]);
  }
  return h;
}

struct Passage {
  const char* what;
  int preset;
  int waves[2];  // -1 keeps the preset's
  float slope;   // -1 keeps the preset's
  float subNoise;
  int notes;
  uint64_t fingerprint;
};

void PrintTo(const Passage& c, std::ostream* os) { *os << c.what; }

class RenderFingerprintTest : public EngineTest, public ::testing::WithParamInterface<Passage> {};

// Many notes at different velocities, a pedal, bends, wheel and pressure, releases and
// steals, rendered in buffers that split the engine's blocks unevenly.
TEST_P(RenderFingerprintTest, OutputIsSampleForSampleTheRecordedOne) {
  const Passage& c = GetParam();
  engine.SetParameter(kPreset, static_cast<float>(c.preset));
  engine.SetParameter(kVoices, 48);
  if (c.waves[0] >= 0) engine.SetParameter(kOsc1Wave, static_cast<float>(c.waves[0]));
  if (c.waves[1] >= 0) engine.SetParameter(kOsc2Wave, static_cast<float>(c.waves[1]));
  if (c.slope >= 0) engine.SetParameter(kFilterSlope, c.slope);
  if (c.subNoise > 0) {
    engine.SetParameter(kSubLevel, c.subNoise);
    engine.SetParameter(kNoiseLevel, c.subNoise / 2);
  }
  engine.SetParameter(kSpread, 80);
  engine.Reset();
  Stereo all;
  auto play = [&](size_t frames, size_t block) {
    const Stereo part = Render(frames, block);
    all.left.insert(all.left.end(), part.left.begin(), part.left.end());
    all.right.insert(all.right.end(), part.right.begin(), part.right.end());
  };
  for (int i = 0; i < c.notes; ++i) {
    Midi(0x90, static_cast<uint8_t>(28 + (i * 7) % 72), static_cast<uint8_t>(20 + (i * 37) % 108));
    if (i % 8 == 7) play(200, 61);
  }
  play(4800, 100);
  Midi(0xb0, 64, 127);
  Midi(0xe0, 0, 80);
  Midi(0xb0, 1, 90);
  for (int i = 0; i < c.notes; i += 2) Midi(0x80, static_cast<uint8_t>(28 + (i * 7) % 72), 0);
  Midi(0xa0, static_cast<uint8_t>(28 + 7 % 72), 100);
  Midi(0xd0, 60);
  play(4800, 128);
  if (c.waves[0] >= 0) engine.SetParameter(kOsc1Wave, static_cast<float>((c.waves[0] + 2) % kWaveCount));
  Midi(0xb0, 64, 0);
  play(4800, 37);
  Midi(0xb0, 123, 0);
  play(9600, 256);
  EXPECT_EQ(Fingerprint(all), c.fingerprint) << c.what << ": 0x" << std::hex << Fingerprint(all);
}

INSTANTIATE_TEST_SUITE_P(
    Passages, RenderFingerprintTest,
    ::testing::Values(
        Passage{"Warm Pad", 0, {-1, -1}, -1, 0, 40, 0x2c12d620abe051a2ull},
        Passage{"Bright Brass", 1, {-1, -1}, -1, 0, 40, 0x1edbda90f7a2becdull},
        Passage{"Classic Lead", 2, {-1, -1}, -1, 0, 40, 0x69c6f1d95c7bacbdull},
        Passage{"Deep Bass", 3, {-1, -1}, -1, 0, 40, 0x4631ccfbece1359full},
        Passage{"Soft Strings", 4, {-1, -1}, -1, 0, 64, 0x4ebd51308d7ce8a2ull},
        Passage{"Glass Keys", 5, {-1, -1}, -1, 0, 64, 0x49621c410066daf9ull},
        Passage{"Resonant Pluck", 6, {-1, -1}, -1, 0, 64, 0x9ac53ed3e0cf1562ull},
        Passage{"Drawbar Organ", 7, {-1, -1}, -1, 0, 64, 0x463f3bd2ac47e2eeull},
        Passage{"sine and pulse, 24 dB, sub and noise", 0, {kWaveSine, kWavePulse}, 1, 40, 56, 0xfc3e5264a4ec05a3ull},
        Passage{"triangle and square, 12 dB", 2, {kWaveTriangle, kWaveSquare}, 0, 0, 56, 0x7318444d4e52822ull},
        Passage{"pulse and saw, slope between, sub and noise",
                6,
                {kWavePulse, kWaveSaw},
                0.5f,
                60,
                56,
                0x52b469e24bf11a0ull},
        Passage{"square and sine, 24 dB", 3, {kWaveSquare, kWaveSine}, 1, 0, 33, 0x77d6e2349d8902afull}),
    [](const ::testing::TestParamInfo<Passage>& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace synthtest
