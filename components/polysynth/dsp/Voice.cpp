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
    case kWaveSine: o.table = tables.Sine(); break;
    case kWaveTriangle: o.table = tables.Triangle(level); break;
    case kWaveSaw: o.table = tables.Saw(level); break;
    case kWaveSquare: o.table = tables.Saw(level); o.pulseOffset = 0x80000000u; break;
    default: o.table = tables.Saw(level); o.pulseOffset = static_cast<uint32_t>(pulseWidth * kTwoToThe32); break;
  }
  return o;
}


inline float OscSample(const Osc& o, uint32_t phase) {
  const float v = ReadTable(o.table, phase);
  return o.pulseOffset ? v - ReadTable(o.table, phase + o.pulseOffset) : v;
}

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

float Voice::NextNoise() {
  mNoise ^= mNoise << 13;
  mNoise ^= mNoise >> 17;
  mNoise ^= mNoise << 5;
  return static_cast<float>(static_cast<int32_t>(mNoise)) * (1.0f / 2147483648.0f);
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
  const Osc osc2 = use2 ? MakeOsc(p.wave[1], 440.0f * std::exp2((pitch + p.osc2Semitones) / 12.0f) * invRate,
                                  p.pulseWidth[1])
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
  float slope = p.slope0;
  const float dslope = (p.slope1 - p.slope0) * invN;
  float lv[4] = {p.level0[0], p.level0[1], p.level0[2], p.level0[3]};
  float ic1 = mIc[0], ic2 = mIc[1], ic3 = mIc[2], ic4 = mIc[3];
  uint32_t ph1 = mPhase[0], ph2 = mPhase[1], ph3 = mPhase[2];
  for (int i = 0; i < n; ++i) {
    float x = 0;
    if (use1) x += lv[0] * OscSample(osc1, ph1);
    if (use2) x += lv[1] * OscSample(osc2, ph2);
    if (useSub) x += lv[2] * OscSample(sub, ph3);
    if (useNoise) x += lv[3] * NextNoise();
    ph1 += osc1.increment;
    ph2 += osc2.increment;
    ph3 += sub.increment;
    for (int k = 0; k < 4; ++k) lv[k] += dlv[k];

    const float n1 = m[0] * ic1 + m[1] * ic2 + m[2] * x;
    const float n2 = m[2] * ic1 + m[3] * ic2 + m[4] * x;
    float y = 0.5f * (ic2 + n2);
    ic1 = n1;
    ic2 = n2;
    for (int k = 0; k < 5; ++k) m[k] += dm[k];
    if (useFourPole) {
      const float v3 = y - ic4;
      const float v1 = a[3] * ic3 + a[4] * v3;
      const float v2 = ic4 + a[4] * ic3 + a[5] * v3;
      ic3 = 2 * v1 - ic3;
      ic4 = 2 * v2 - ic4;
      y += slope * (v2 - y);
      slope += dslope;
      for (int k = 3; k < 6; ++k) a[k] += da[k];
    } else {
      ic4 = y;  // a resting second stage tracks the first, so switching it in does not jump
      ic3 = 0;
    }
    pl += dpl;
    pr += dpr;
    left[i] += y * pl;
    right[i] += y * pr;
  }
  mIc[0] = ic1;
  mIc[1] = ic2;
  mIc[2] = ic3;
  mIc[3] = ic4;
  mPhase[0] = ph1;
  mPhase[1] = ph2;
  mPhase[2] = ph3;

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
