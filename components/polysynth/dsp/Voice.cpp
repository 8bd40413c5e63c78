/*
 * Keeps one voice's state between blocks and works out its control values for the next. Begin
 * advances the envelopes and fills a VoiceBlock with start values and per-sample steps, the lane
 * renderer runs it, and End takes back filter, phase and noise states. Begin also remembers this
 * block's end values as the next one's start, so each Begin that returns true needs one render and
 * one End. A voice goes from Idle to Playing in Start, to Killing in Kill, and through Clear back
 * to Idle or straight into a pending note.
 */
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
// A phase is a 32-bit fraction of a cycle, so integer overflow does the wrapping.
constexpr float kTwoToThe32 = 4294967296.0f;

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

OscBlock MakeOsc(int wave, float cyclesPerSample, float pulseWidth) {
  const auto& tables = Wavetables::Instance();
  // Stays below half the sample rate, however high pitch, bend and octave add up.
  cyclesPerSample = std::min(cyclesPerSample, 0.49f);
  const int level = Wavetables::LevelFor(cyclesPerSample);
  OscBlock o{nullptr, static_cast<uint32_t>(cyclesPerSample * kTwoToThe32), 0};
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
      // Half a cycle: a saw minus itself half a cycle later is a square.
      o.pulseOffset = 0x80000000u;
      break;
    default:
      o.table = tables.Saw(level);
      o.pulseOffset = static_cast<uint32_t>(pulseWidth * kTwoToThe32);
      break;
  }
  return o;
}

void FilterCoefficients(float cutoff, float sampleRate, float damping, float* out) {
  // The tangent runs to infinity at half the sample rate, so the cutoff must stay below it; Begin
  // holds it to 0.45. At a quarter of the rate g is 1, and with damping 1.414 all three
  // coefficients are 0.293.
  const float g = std::tan(std::numbers::pi_v<float> * cutoff / sampleRate);
  out[0] = 1.0f / (1.0f + g * (g + damping));
  out[1] = g * out[0];
  out[2] = g * out[1];
}

}  // namespace

void Voice::Start(int note, float velocity, uint64_t age, uint32_t seed) {
  // Only an idle voice starts afresh. A retriggered one keeps its phases, filter state and last
  // gain, so the sound carries on without a jump.
  if (mState == State::Idle) {
    const uint32_t h = Hash(seed + 0x9e3779b9u);
    mPhase[0] = Hash(h);
    mPhase[1] = Hash(h ^ 0x5bd1e995u);
    // The sub runs at half of oscillator 1's speed, so half its phase puts the two in step.
    mPhase[2] = mPhase[0] >> 1;
    // The xorshift noise would stay at 0 forever if seeded with 0.
    mNoise = Hash(h + 17) | 1;
    std::fill(std::begin(mIc), std::end(mIc), 0.0f);
    mCoefValid = false;
    mLastGain = 0;
    mAmpEnv.Clear();
    mFilterEnv.Clear();
    mPan = static_cast<float>(Hash(h + 3) >> 8) / 8388608.0f - 1.0f;
    // No spread is negative, so the first Begin is sure to work out the pan.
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

// The state stays Playing: End frees the voice once the amplitude envelope has run out.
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

// Meant for a voice that still sounds: Begin skips idle ones, so a note left pending there would
// not start. A later call replaces the waiting note.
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

bool Voice::Begin(const BlockParams& p, VoiceBlock& b) {
  if (mState == State::Idle) return false;
  const float invN = 1.0f / static_cast<float>(p.frames);
  const BlockShape shape = BlockShape::Of(p);

  const float pitch = static_cast<float>(mNote) + p.pitchOffset - 69.0f;
  const float f1 = 440.0f * std::exp2(pitch / 12.0f + p.osc1Octave);
  const float invRate = 1.0f / p.sampleRate;
  // Oscillator 1 also advances while only the sub is heard, which keeps the two in step.
  b.osc[0] = shape.osc1 || shape.sub ? MakeOsc(p.wave[0], f1 * invRate, p.pulseWidth[0]) : OscBlock{};
  b.osc[1] = shape.osc2
                 ? MakeOsc(p.wave[1], 440.0f * std::exp2((pitch + p.osc2Semitones) / 12.0f) * invRate, p.pulseWidth[1])
                 : OscBlock{};
  b.sub = shape.sub ? MakeOsc(kWaveSquare, 0.5f * f1 * invRate, 0.5f) : OscBlock{};

  const float ampEnd = mAmpEnv.Advance(p.amp);
  const float filterEnd = mFilterEnv.Advance(p.filter);
  if (mState == State::Killing) mKillGain = std::max(0.0f, mKillGain - p.killStep);
  // At full ampVelocity a velocity of 0.5 gives 0.25; at 0 the velocity has no effect.
  const float velocityGain = 1.0f - p.ampVelocity * (1.0f - mVelocity * mVelocity);
  const float gainEnd = ampEnd * velocityGain * mKillGain * kVoiceGain;

  // A sum in octaves: with full key tracking note 72 adds one, and with full filterVelocity a
  // velocity of 0.5 takes off 1.5.
  const float octaves = p.cutoffOctaves + p.envAmount * filterEnd +
                        p.keyTrack * static_cast<float>(mNote - 60) / 12.0f +
                        p.filterVelocity * (mVelocity - 1.0f) * 3.0f + p.pressureFilter * mPressure;
  const float cutoff = std::clamp(std::exp2(octaves), 16.0f, 0.45f * p.sampleRate);
  float coef[6];
  FilterCoefficients(cutoff, p.sampleRate, p.damping, coef);
  if (shape.fourPole) {
    FilterCoefficients(cutoff, p.sampleRate, kSecondStageDamping, coef + 3);
  } else {
    // Copies the first stage, so mCoef holds six defined values for the next block's ramp to start
    // from.
    std::copy(coef, coef + 3, coef + 3);
  }
  // A fresh voice has no earlier coefficients, so its first block holds them constant.
  if (!mCoefValid) {
    std::copy(coef, coef + 6, mCoef);
    mCoefValid = true;
  }
  float a[6];
  for (int i = 0; i < 6; ++i) {
    a[i] = mCoef[i];
    mCoef[i] = coef[i];
  }
  for (int i = 0; i < 3; ++i) {
    b.b[i] = a[3 + i];
    b.db[i] = (coef[3 + i] - a[3 + i]) * invN;
  }

  float panL = mLastPanL, panR = mLastPanR;
  if (p.spread != mPanSpread) {
    // Equal power: the centre is a quarter of pi, 0.707 on both sides, and the squares of the two
    // gains add up to 1 anywhere.
    const float angle = (mPan * p.spread + 1.0f) * (std::numbers::pi_v<float> / 4);
    panL = std::cos(angle);
    panR = std::sin(angle);
    if (mPanSpread < 0) {
      mLastPanL = panL;
      mLastPanR = panR;
    }
    mPanSpread = p.spread;
  }
  // Starts from the pan and gain the last block ended on, so the output joins without a step.
  b.pl = mLastPanL * mLastGain;
  b.pr = mLastPanR * mLastGain;
  b.dpl = (panL * gainEnd - b.pl) * invN;
  b.dpr = (panR * gainEnd - b.pr) * invN;
  mLastPanL = panL;
  mLastPanR = panR;
  mLastGain = gainEnd;

  // The filter in state-space form: each integrator's next state straight from both states
  // and the input, which keeps the per-sample dependency chain short.
  auto stateSpace = [](const float* c, float* out) {
    out[0] = 2 * c[0] - 1;  // ic1 <- ic1
    out[1] = -2 * c[1];     // ic1 <- ic2
    out[2] = 2 * c[1];      // ic1 <- x, and ic2 <- ic1
    out[3] = 1 - 2 * c[2];  // ic2 <- ic2
    out[4] = 2 * c[2];      // ic2 <- x
  };
  float me[5];
  stateSpace(a, b.m);
  stateSpace(coef, me);
  // The entries are linear in the coefficients, so ramping them equals ramping the coefficients
  // themselves.
  for (int k = 0; k < 5; ++k) b.dm[k] = (me[k] - b.m[k]) * invN;
  std::copy(mIc, mIc + 4, b.ic);
  std::copy(mPhase, mPhase + 3, b.phase);
  b.noise = mNoise;
  return true;
}

void Voice::End(const VoiceBlock& b) {
  std::copy(b.ic, b.ic + 4, mIc);
  std::copy(b.phase, b.phase + 3, mPhase);
  mNoise = b.noise;

  const bool finished = !mAmpEnv.active() || (mState == State::Killing && mKillGain <= 0);
  if (finished) {
    // Read before Clear, which drops the flag. Clear also makes the voice idle, so Start gives the
    // waiting note fresh phases, filter and envelopes.
    const bool pending = mHasPending;
    const int note = mPendingNote;
    const float velocity = mPendingVelocity;
    const uint64_t age = mPendingAge;
    Clear();
    if (pending) Start(note, velocity, age, static_cast<uint32_t>(age * 2654435761u));
  }
}

}  // namespace polysynth
