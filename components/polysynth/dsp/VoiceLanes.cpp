#include "dsp/VoiceLanes.h"

#include <array>
#include <utility>

#include "dsp/Parameters.h"
#include "dsp/Voice.h"
#include "dsp/Wavetables.h"

namespace polysynth {
namespace {

// Portable vectors of four: SSE2 on x86-64, whatever the target has elsewhere. Eight lanes
// (two vectors) were no faster with 64 voices and cost twice as much for a single note.
constexpr int kLanes = 4;
typedef float Floats __attribute__((vector_size(4 * kLanes)));
typedef uint32_t Words __attribute__((vector_size(4 * kLanes)));
typedef int32_t Ints __attribute__((vector_size(4 * kLanes)));

// A lane no voice uses: it reads the sine table at phase 0 and adds nothing.
const VoiceBlock& SilentLane() {
  static const VoiceBlock silent = [] {
    VoiceBlock b{};
    b.osc[0].table = b.osc[1].table = b.sub.table = Wavetables::Instance().Sine();
    return b;
  }();
  return silent;
}

struct Lanes {
  const float* table[3][kLanes];
  Words increment[3], pulseOffset[3];
  Floats m[5], dm[5], b[3], db[3];
  Floats pl, pr, dpl, dpr;
  Floats ic[4];
  Words phase[3];
  Words noise;
};

Lanes Gather(VoiceBlock* voices, int count) {
  Lanes s;
  for (int k = 0; k < kLanes; ++k) {
    const VoiceBlock& v = k < count ? voices[k] : SilentLane();
    const OscBlock* osc[3] = {&v.osc[0], &v.osc[1], &v.sub};
    for (int o = 0; o < 3; ++o) {
      s.table[o][k] = osc[o]->table;
      s.increment[o][k] = osc[o]->increment;
      s.pulseOffset[o][k] = osc[o]->pulseOffset;
      s.phase[o][k] = v.phase[o];
    }
    for (int i = 0; i < 5; ++i) {
      s.m[i][k] = v.m[i];
      s.dm[i][k] = v.dm[i];
    }
    for (int i = 0; i < 3; ++i) {
      s.b[i][k] = v.b[i];
      s.db[i][k] = v.db[i];
    }
    for (int i = 0; i < 4; ++i) s.ic[i][k] = v.ic[i];
    s.pl[k] = v.pl;
    s.pr[k] = v.pr;
    s.dpl[k] = v.dpl;
    s.dpr[k] = v.dpr;
    s.noise[k] = v.noise;
  }
  return s;
}

void Scatter(const Lanes& s, VoiceBlock* voices, int count) {
  for (int k = 0; k < count; ++k) {
    VoiceBlock& v = voices[k];
    for (int i = 0; i < 4; ++i) v.ic[i] = s.ic[i][k];
    for (int o = 0; o < 3; ++o) v.phase[o] = s.phase[o][k];
    v.noise = s.noise[k];
  }
}

// ReadTable (Wavetables.h) in every lane, each lane from its own table.
// Internal and inlined; vectors go by reference, so that a wider kLanes than the target's
// vectors keeps the same code.
inline void Read(const float* const* table, const Words& phase, Floats& out) {
  constexpr int kFracBits = 32 - Wavetables::kSizeBits;
  const Words index = phase >> kFracBits;
  const Floats frac =
      __builtin_convertvector(phase & ((1u << kFracBits) - 1), Floats) * (1.0f / static_cast<float>(1u << kFracBits));
  Floats a, b;
  for (int k = 0; k < kLanes; ++k) {
    a[k] = table[k][index[k]];
    b[k] = table[k][index[k] + 1];
  }
  out = a + frac * (b - a);
}

// A pulse is the difference of two ramps a width apart: band-limited whenever the ramps are.
template <int Mode>
inline void Oscillator(const Lanes& s, int o, const Words& phase, Floats& out) {
  Read(s.table[o], phase, out);
  if constexpr (Mode == 2) {
    Floats shifted;
    Read(s.table[o], phase + s.pulseOffset[o], shifted);
    out -= shifted;
  }
}

struct Shared {
  float level[4], dlevel[4];
  float slope, dslope;
  bool sub, noise;
};

// Specialised by what the block uses, so the inner loop carries no branches but the extras'.
template <int Mode1, int Mode2, bool Extras, bool FourPole>
void RunLanes(Lanes& s, const Shared& c, float* left, float* right, int n) {
  Floats ic1 = s.ic[0], ic2 = s.ic[1], ic3 = s.ic[2], ic4 = s.ic[3];
  Words ph1 = s.phase[0], ph2 = s.phase[1], ph3 = s.phase[2];
  float l1 = c.level[0], l2 = c.level[1], l3 = c.level[2], l4 = c.level[3], slope = c.slope;
  Floats pl = s.pl, pr = s.pr;
  Floats m0 = s.m[0], m1 = s.m[1], m2 = s.m[2], m3 = s.m[3], m4 = s.m[4];
  Floats b0 = s.b[0], b1 = s.b[1], b2 = s.b[2];
  Floats last = ic4;
  Floats outL[kBlockSize], outR[kBlockSize];
  for (int i = 0; i < n; ++i) {
    Floats x{}, o;
    if constexpr (Mode1 != 0) {
      Oscillator<Mode1>(s, 0, ph1, o);
      x += l1 * o;
    }
    if constexpr (Mode2 != 0) {
      Oscillator<Mode2>(s, 1, ph2, o);
      x += l2 * o;
    }
    if constexpr (Extras) {
      if (c.sub) {
        Oscillator<2>(s, 2, ph3, o);
        x += l3 * o;
      }
      if (c.noise) {
        s.noise ^= s.noise << 13;
        s.noise ^= s.noise >> 17;
        s.noise ^= s.noise << 5;
        x += l4 * __builtin_convertvector(__builtin_convertvector(s.noise, Ints), Floats) * (1.0f / 2147483648.0f);
      }
      ph3 += s.increment[2];
      l3 += c.dlevel[2];
      l4 += c.dlevel[3];
    }
    ph1 += s.increment[0];
    ph2 += s.increment[1];
    l1 += c.dlevel[0];
    l2 += c.dlevel[1];

    const Floats n1 = m0 * ic1 + m1 * ic2 + m2 * x;
    const Floats n2 = m2 * ic1 + m3 * ic2 + m4 * x;
    Floats y = 0.5f * (ic2 + n2);
    last = y;
    ic1 = n1;
    ic2 = n2;
    m0 += s.dm[0];
    m1 += s.dm[1];
    m2 += s.dm[2];
    m3 += s.dm[3];
    m4 += s.dm[4];
    if constexpr (FourPole) {
      const Floats v3 = y - ic4;
      const Floats v1 = b0 * ic3 + b1 * v3;
      const Floats v2 = ic4 + b1 * ic3 + b2 * v3;
      ic3 = 2 * v1 - ic3;
      ic4 = 2 * v2 - ic4;
      y += slope * (v2 - y);
      slope += c.dslope;
      b0 += s.db[0];
      b1 += s.db[1];
      b2 += s.db[2];
    }
    pl += s.dpl;
    pr += s.dpr;
    outL[i] = y * pl;
    outR[i] = y * pr;
  }
  // Lane by lane, in the voices' order: the sums are the ones voice after voice would make.
  for (int i = 0; i < n; ++i) {
    float l = left[i], r = right[i];
    for (int k = 0; k < kLanes; ++k) {
      l += outL[i][k];
      r += outR[i][k];
    }
    left[i] = l;
    right[i] = r;
  }
  if constexpr (!FourPole) {
    ic4 = last;  // a resting second stage tracks the first, so switching it in does not jump
    ic3 = Floats{};
  }
  s.ic[0] = ic1;
  s.ic[1] = ic2;
  s.ic[2] = ic3;
  s.ic[3] = ic4;
  s.phase[0] = ph1;
  s.phase[1] = ph2;
  s.phase[2] = ph3;
}

using LaneFunction = void (*)(Lanes&, const Shared&, float*, float*, int);

// Index: ((mode 1 * 3 + mode 2) * 2 + extras) * 2 + four pole.
template <size_t... I>
constexpr std::array<LaneFunction, sizeof...(I)> MakeTable(std::index_sequence<I...>) {
  return {RunLanes<static_cast<int>(I / 12), static_cast<int>(I / 4 % 3), (I / 2 % 2) != 0, (I % 2) != 0>...};
}
constexpr auto kLaneFunctions = MakeTable(std::make_index_sequence<36>());

int ModeOf(bool used, int wave) {
  if (!used) return 0;
  return wave == kWaveSquare || wave == kWavePulse ? 2 : 1;
}

}  // namespace

BlockShape BlockShape::Of(const BlockParams& p) {
  auto uses = [&p](int i) { return p.level0[i] > 0 || p.level1[i] > 0; };
  return {uses(0), uses(1), uses(2), uses(3), p.slope0 > 0 || p.slope1 > 0};
}

void RenderVoiceLanes(const BlockParams& p, VoiceBlock* voices, int count, float* left, float* right) {
  const BlockShape shape = BlockShape::Of(p);
  const float invN = 1.0f / static_cast<float>(p.frames);
  Shared c{};
  for (int k = 0; k < 4; ++k) {
    c.level[k] = p.level0[k];
    c.dlevel[k] = (p.level1[k] - p.level0[k]) * invN;
  }
  c.slope = p.slope0;
  c.dslope = (p.slope1 - p.slope0) * invN;
  c.sub = shape.sub;
  c.noise = shape.noise;
  const int index =
      ((ModeOf(shape.osc1, p.wave[0]) * 3 + ModeOf(shape.osc2, p.wave[1])) * 2 + (shape.sub || shape.noise ? 1 : 0)) *
          2 +
      (shape.fourPole ? 1 : 0);
  const LaneFunction run = kLaneFunctions[static_cast<size_t>(index)];
  for (int first = 0; first < count; first += kLanes) {
    const int lanes = count - first < kLanes ? count - first : kLanes;
    Lanes s = Gather(voices + first, lanes);
    run(s, c, left, right, p.frames);
    Scatter(s, voices + first, lanes);
  }
}

}  // namespace polysynth
