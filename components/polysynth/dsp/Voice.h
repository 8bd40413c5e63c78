// One voice: two wavetable oscillators, a sub oscillator and noise into a zero-delay-feedback
// state-variable low-pass (12 or 24 dB), shaped by an amplitude and a filter envelope.
// Rendered in blocks of at most kBlockSize frames with control values ramped across a block;
// the samples of several voices at once (VoiceLanes.h).
#pragma once

#include <cstdint>

#include "dsp/Envelope.h"
#include "dsp/VoiceLanes.h"

namespace polysynth {

constexpr int kBlockSize = 32;

// Values shared by every voice for one block, worked out by the engine.
struct BlockParams {
  int frames;
  float sampleRate;
  int wave[2];
  float level0[4], level1[4];  // osc 1, osc 2, sub, noise at the block's start and end
  float pulseWidth[2];         // 0..1, LFO included
  float pitchOffset;           // semitones: bend, vibrato, tune
  float osc1Octave;            // octaves
  float osc2Semitones;         // semitones, fine included
  float cutoffOctaves;         // log2 of the cutoff in Hz, LFO and channel pressure included
  float envAmount;             // octaves at full envelope
  float keyTrack;              // 0..1
  float filterVelocity;        // 0..1
  float pressureFilter;        // octaves at full polyphonic pressure
  float damping;               // the state-variable filter's k (2 = no resonance)
  float slope0, slope1;        // 0 = 12 dB, 1 = 24 dB; ramped so a change does not click
  float ampVelocity;           // 0..1
  float spread;                // 0..1
  float killStep;              // gain lost per block by a voice being faded out
  EnvelopeRates amp, filter;
};

class Voice {
 public:
  enum class State { Idle, Playing, Killing };

  void Start(int note, float velocity, uint64_t age, uint32_t seed);
  void Release();  // key up without sustain
  void Kill();     // fades out in a few milliseconds, then goes idle (or starts a pending note)
  void KillThenStart(int note, float velocity, uint64_t age);
  void Clear();  // silent at once

  // Works out the voice's block at control rate (envelopes, pitch, filter, pan) into b for
  // RenderVoiceLanes; false, and nothing to render, when the voice is idle.
  bool Begin(const BlockParams& p, VoiceBlock& b);
  // Takes the block's end state back; a voice that has finished goes idle or starts its pending note.
  void End(const VoiceBlock& b);

  State state() const { return mState; }
  bool idle() const { return mState == State::Idle; }
  bool killing() const { return mState == State::Killing; }
  int note() const { return mNote; }
  uint64_t age() const { return mAge; }
  bool gate() const { return mGate; }
  bool sustained() const { return mSustained; }
  // Key up while the pedal holds the note.
  void Sustain() {
    mGate = false;
    mSustained = true;
  }
  // A note waiting for this voice's steal fade that is let go before it began.
  void CancelPending(int note) {
    if (mHasPending && mPendingNote == note) mHasPending = false;
  }
  float loudness() const { return mAmpEnv.level() * mKillGain; }
  float filterEnvelope() const { return mFilterEnv.level(); }
  void setPressure(float p) { mPressure = p; }
  bool released() const { return !mGate && !mSustained; }

 private:
  State mState = State::Idle;
  int mNote = 60;
  float mVelocity = 1;
  uint64_t mAge = 0;
  bool mGate = false;
  bool mSustained = false;
  float mPressure = 0;
  float mPan = 0;           // -1..1 before the spread
  uint32_t mPhase[3] = {};  // osc 1, osc 2, sub
  uint32_t mNoise = 1;
  float mIc[4] = {};    // filter integrator states, two stages
  float mCoef[6] = {};  // both stages' coefficients at the end of the last block
  bool mCoefValid = false;
  Envelope mAmpEnv, mFilterEnv;
  float mLastGain = 0;  // amplitude at the end of the last block
  float mKillGain = 1;
  bool mHasPending = false;
  int mPendingNote = 0;
  float mPendingVelocity = 0;
  uint64_t mPendingAge = 0;
  float mLastPanL = 0, mLastPanR = 0;
  float mPanSpread = -1;  // the spread the pan gains were worked out for
};

}  // namespace polysynth
