#include "dsp/Voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/Parameters.h"
#include "dsp/Wavetables.h"

namespace polysynth {
namespace {

constexpr float kVoiceGain = 0.4f;
constexpr float kSecondStageDamping = 1.4142136f;  // Butterworth: the resonance lives in stage one
constexpr float kTwoToThe32 = 4294967296.0f;

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// A pulse is the difference of two ramps a width apart: band-limited whenever the ramps are.
struct Osc {
  int wave;
  const float* table;
  uint32_t increment;
  uint32_t pulseOffset;  // phase of the subtracted ramp for square and pulse
};

Osc MakeOsc(int wave, float cyclesPerSample, float pulseWidth) {
  const auto& tables = Wavetables::Instance();
  cyclesPerSample = std::min(cyclesPerSample, 0.49f);
  const int level = Wavetables::LevelFor(cyclesPerSample);
  Osc o{wave, nullptr, static_cast<uint32_t>(cyclesPerSample * kTwoToThe32), 0};
  switch (wave) {
    case kWaveSine:
      o.table = tables.Sine();
      break;
    case kWaveTriangle:
      o.table = tables.Triangle(level);
      break;
    case kWaveSaw:
      o.table = tables.Saw(level);
      break;
    case kWaveSquare:
      o.table = tables.Saw(level);
      o.pulseOffset = 0x80000000u;
      break;
    default:
      o.table = tables.Saw(level);
      o.pulseOffset = static_cast<uint32_t>(pulseWidth * kTwoToThe32);
      break;
  }
  return o;
}

// The per-sample work of one voice's block, specialised by what it uses so the inner loop
// carries no branches.
struct BlockLoop {
  Osc osc[2];
  Osc sub;
  float m[5], dm[5];  // the first filter stage in state-space form, ramped
  float b[3], db[3];  // the second stage's coefficients, ramped
  float level[4], dlevel[4];
  float slope, dslope;
  float pl, pr, dpl, dpr;
  float ic[4];
  uint32_t phase[3];
  uint32_t noise;
  bool useSub, useNoise;
};

template <int Mode>
inline float Oscillator(const Osc& o, uint32_t phase) {
  if constexpr (Mode == 1) return ReadTable(o.table, phase);
  if constexpr (Mode == 2) return ReadTable(o.table, phase) - ReadTable(o.table, phase + o.pulseOffset);
  return 0.0f;
}

template <int Mode1, int Mode2, bool Extras, bool FourPole>
void RunLoop(BlockLoop& s, float* left, float* right, int n) {
  float ic1 = s.ic[0], ic2 = s.ic[1], ic3 = s.ic[2], ic4 = s.ic[3];
  uint32_t ph1 = s.phase[0], ph2 = s.phase[1], ph3 = s.phase[2];
  float l1 = s.level[0], l2 = s.level[1], l3 = s.level[2], l4 = s.level[3];
  float slope = s.slope, pl = s.pl, pr = s.pr;
  float m0 = s.m[0], m1 = s.m[1], m2 = s.m[2], m3 = s.m[3], m4 = s.m[4];
  float b0 = s.b[0], b1 = s.b[1], b2 = s.b[2];
  float last = ic4;
  for (int i = 0; i < n; ++i) {
    float x = 0;
    if constexpr (Mode1 != 0) x += l1 * Oscillator<Mode1>(s.osc[0], ph1);
    if constexpr (Mode2 != 0) x += l2 * Oscillator<Mode2>(s.osc[1], ph2);
    if constexpr (Extras) {
      if (s.useSub) x += l3 * Oscillator<2>(s.sub, ph3);
      if (s.useNoise) {
        s.noise ^= s.noise << 13;
        s.noise ^= s.noise >> 17;
        s.noise ^= s.noise << 5;
        x += l4 * static_cast<float>(static_cast<int32_t>(s.noise)) * (1.0f / 2147483648.0f);
      }
      ph3 += s.sub.increment;
      l3 += s.dlevel[2];
      l4 += s.dlevel[3];
    }
    ph1 += s.osc[0].increment;
    ph2 += s.osc[1].increment;
    l1 += s.dlevel[0];
    l2 += s.dlevel[1];

    const float n1 = m0 * ic1 + m1 * ic2 + m2 * x;
    const float n2 = m2 * ic1 + m3 * ic2 + m4 * x;
    float y = 0.5f * (ic2 + n2);
    last = y;
    ic1 = n1;
    ic2 = n2;
    m0 += s.dm[0];
    m1 += s.dm[1];
    m2 += s.dm[2];
    m3 += s.dm[3];
    m4 += s.dm[4];
    if constexpr (FourPole) {
      const float v3 = y - ic4;
      const float v1 = b0 * ic3 + b1 * v3;
      const float v2 = ic4 + b1 * ic3 + b2 * v3;
      ic3 = 2 * v1 - ic3;
      ic4 = 2 * v2 - ic4;
      y += slope * (v2 - y);
      slope += s.dslope;
      b0 += s.db[0];
      b1 += s.db[1];
      b2 += s.db[2];
    }
    pl += s.dpl;
    pr += s.dpr;
    left[i] += y * pl;
    right[i] += y * pr;
  }
  if constexpr (!FourPole) {
    ic4 = last;  // a resting second stage tracks the first, so switching it in does not jump
    ic3 = 0;
  }
  s.ic[0] = ic1;
  s.ic[1] = ic2;
  s.ic[2] = ic3;
  s.ic[3] = ic4;
  s.phase[0] = ph1;
  s.phase[1] = ph2;
  s.phase[2] = ph3;
}

using LoopFunction = void (*)(BlockLoop&, float*, float*, int);
template <int M1, int M2>
constexpr LoopFunction kLoopsFor[2][2] = {{RunLoop<M1, M2, false, false>, RunLoop<M1, M2, false, true>},
                                          {RunLoop<M1, M2, true, false>, RunLoop<M1, M2, true, true>}};
#define POLYSYNTH_LOOPS(M1)                                                                                     \
  {                                                                                                             \
    {{kLoopsFor<M1, 0>[0][0], kLoopsFor<M1, 0>[0][1]}, {kLoopsFor<M1, 0>[1][0], kLoopsFor<M1, 0>[1][1]}},       \
        {{kLoopsFor<M1, 1>[0][0], kLoopsFor<M1, 1>[0][1]}, {kLoopsFor<M1, 1>[1][0], kLoopsFor<M1, 1>[1][1]}}, { \
      {kLoopsFor<M1, 2>[0][0], kLoopsFor<M1, 2>[0][1]}, { kLoopsFor<M1, 2>[1][0], kLoopsFor<M1, 2>[1][1] }      \
    }                                                                                                           \
  }
constexpr LoopFunction kLoops[3][3][2][2] = {POLYSYNTH_LOOPS(0), POLYSYNTH_LOOPS(1), POLYSYNTH_LOOPS(2)};
#undef POLYSYNTH_LOOPS

void FilterCoefficients(float cutoff, float sampleRate, float damping, float* out) {
  const float g = std::tan(std::numbers::pi_v<float> * cutoff / sampleRate);
  out[0] = 1.0f / (1.0f + g * (g + damping));
  out[1] = g * out[0];
  out[2] = g * out[1];
}

}  // namespace

void Voice::Start(int note, float velocity, uint64_t age, uint32_t seed) {
  if (mState == State::Idle) {
    const uint32_t h = Hash(seed + 0x9e3779b9u);
    mPhase[0] = Hash(h);
    mPhase[1] = Hash(h ^ 0x5bd1e995u);
    mPhase[2] = mPhase[0] >> 1;
    mNoise = Hash(h + 17) | 1;
    std::fill(std::begin(mIc), std::end(mIc), 0.0f);
    mCoefValid = false;
    mLastGain = 0;
    mAmpEnv.Clear();
    mFilterEnv.Clear();
    mPan = static_cast<float>(Hash(h + 3) >> 8) / 8388608.0f - 1.0f;
    mPanSpread = -1;
  }
  mState = State::Playing;
  mNote = note;
  mVelocity = velocity;
  mAge = age;
  mGate = true;
  mSustained = false;
  mKillGain = 1;
  mPressure = 0;
  mHasPending = false;
  mAmpEnv.Trigger();
  mFilterEnv.Trigger();
}

void Voice::Release() {
  mGate = false;
  mSustained = false;
  mAmpEnv.Release();
  mFilterEnv.Release();
}

void Voice::Kill() {
  if (mState == State::Idle) return;
  mState = State::Killing;
  mGate = false;
  mSustained = false;
}

void Voice::KillThenStart(int note, float velocity, uint64_t age) {
  Kill();
  mHasPending = true;
  mPendingNote = note;
  mPendingVelocity = velocity;
  mPendingAge = age;
}

void Voice::Clear() {
  mState = State::Idle;
  mGate = mSustained = mHasPending = false;
  mAmpEnv.Clear();
  mFilterEnv.Clear();
  mLastGain = 0;
  mKillGain = 1;
}

void Voice::Render(const BlockParams& p, float* left, float* right) {
  if (mState == State::Idle) return;
  const int n = p.frames;
  const float invN = 1.0f / static_cast<float>(n);

  const bool use1 = p.level0[0] > 0 || p.level1[0] > 0, use2 = p.level0[1] > 0 || p.level1[1] > 0;
  const bool useSub = p.level0[2] > 0 || p.level1[2] > 0, useNoise = p.level0[3] > 0 || p.level1[3] > 0;
  const bool useFourPole = p.slope0 > 0 || p.slope1 > 0;

  const float pitch = static_cast<float>(mNote) + p.pitchOffset - 69.0f;
  const float f1 = 440.0f * std::exp2(pitch / 12.0f + p.osc1Octave);
  const float invRate = 1.0f / p.sampleRate;
  const Osc osc1 = use1 || useSub ? MakeOsc(p.wave[0], f1 * invRate, p.pulseWidth[0]) : Osc{};
  const Osc osc2 =
      use2 ? MakeOsc(p.wave[1], 440.0f * std::exp2((pitch + p.osc2Semitones) / 12.0f) * invRate, p.pulseWidth[1])
           : Osc{};
  const Osc sub = useSub ? MakeOsc(kWaveSquare, 0.5f * f1 * invRate, 0.5f) : Osc{};

  const float ampEnd = mAmpEnv.Advance(p.amp);
  const float filterEnd = mFilterEnv.Advance(p.filter);
  if (mState == State::Killing) mKillGain = std::max(0.0f, mKillGain - p.killStep);
  const float velocityGain = 1.0f - p.ampVelocity * (1.0f - mVelocity * mVelocity);
  const float gainEnd = ampEnd * velocityGain * mKillGain * kVoiceGain;

  const float octaves = p.cutoffOctaves + p.envAmount * filterEnd +
                        p.keyTrack * static_cast<float>(mNote - 60) / 12.0f +
                        p.filterVelocity * (mVelocity - 1.0f) * 3.0f + p.pressureFilter * mPressure;
  const float cutoff = std::clamp(std::exp2(octaves), 16.0f, 0.45f * p.sampleRate);
  float coef[6];
  FilterCoefficients(cutoff, p.sampleRate, p.damping, coef);
  if (useFourPole) {
    FilterCoefficients(cutoff, p.sampleRate, kSecondStageDamping, coef + 3);
  } else {
    std::copy(coef, coef + 3, coef + 3);
  }
  if (!mCoefValid) {
    std::copy(coef, coef + 6, mCoef);
    mCoefValid = true;
  }
  float a[6], da[6];
  for (int i = 0; i < 6; ++i) {
    a[i] = mCoef[i];
    da[i] = (coef[i] - mCoef[i]) * invN;
    mCoef[i] = coef[i];
  }

  float panL = mLastPanL, panR = mLastPanR;
  if (p.spread != mPanSpread) {
    const float angle = (mPan * p.spread + 1.0f) * (std::numbers::pi_v<float> / 4);
    panL = std::cos(angle);
    panR = std::sin(angle);
    if (mPanSpread < 0) {
      mLastPanL = panL;
      mLastPanR = panR;
    }
    mPanSpread = p.spread;
  }
  float pl = mLastPanL * mLastGain, pr = mLastPanR * mLastGain;
  const float dpl = (panL * gainEnd - pl) * invN, dpr = (panR * gainEnd - pr) * invN;
  mLastPanL = panL;
  mLastPanR = panR;
  mLastGain = gainEnd;

  float dlv[4];
  for (int i = 0; i < 4; ++i) dlv[i] = (p.level1[i] - p.level0[i]) * invN;
  // The filter in state-space form: each integrator's next state straight from both states
  // and the input, which keeps the per-sample dependency chain short.
  float m[6], dm[6];
  auto stateSpace = [](const float* c, float* out) {
    out[0] = 2 * c[0] - 1;  // ic1 <- ic1
    out[1] = -2 * c[1];     // ic1 <- ic2
    out[2] = 2 * c[1];      // ic1 <- x, and ic2 <- ic1
    out[3] = 1 - 2 * c[2];  // ic2 <- ic2
    out[4] = 2 * c[2];      // ic2 <- x
    out[5] = 0;
  };
  {
    float startCoef[3] = {a[0], a[1], a[2]}, endCoef[3] = {coef[0], coef[1], coef[2]}, me[6];
    stateSpace(startCoef, m);
    stateSpace(endCoef, me);
    for (int k = 0; k < 6; ++k) dm[k] = (me[k] - m[k]) * invN;
  }
  BlockLoop loop{};
  loop.osc[0] = osc1;
  loop.osc[1] = osc2;
  loop.sub = sub;
  std::copy(m, m + 5, loop.m);
  std::copy(dm, dm + 5, loop.dm);
  std::copy(a + 3, a + 6, loop.b);
  std::copy(da + 3, da + 6, loop.db);
  for (int k = 0; k < 4; ++k) {
    loop.level[k] = p.level0[k];
    loop.dlevel[k] = dlv[k];
  }
  loop.slope = p.slope0;
  loop.dslope = (p.slope1 - p.slope0) * invN;
  loop.pl = pl;
  loop.pr = pr;
  loop.dpl = dpl;
  loop.dpr = dpr;
  std::copy(mIc, mIc + 4, loop.ic);
  std::copy(mPhase, mPhase + 3, loop.phase);
  loop.noise = mNoise;
  loop.useSub = useSub;
  loop.useNoise = useNoise;
  const int mode1 = use1 ? (osc1.pulseOffset ? 2 : 1) : 0;
  const int mode2 = use2 ? (osc2.pulseOffset ? 2 : 1) : 0;
  kLoops[mode1][mode2][useSub || useNoise][useFourPole](loop, left, right, n);
  std::copy(loop.ic, loop.ic + 4, mIc);
  std::copy(loop.phase, loop.phase + 3, mPhase);
  mNoise = loop.noise;

  const bool finished = !mAmpEnv.active() || (mState == State::Killing && mKillGain <= 0);
  if (finished) {
    const bool pending = mHasPending;
    const int note = mPendingNote;
    const float velocity = mPendingVelocity;
    const uint64_t age = mPendingAge;
    Clear();
    if (pending) Start(note, velocity, age, static_cast<uint32_t>(age * 2654435761u));
  }
}

}  // namespace polysynth
