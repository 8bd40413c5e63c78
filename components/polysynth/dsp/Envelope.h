// An ADSR envelope advanced at control rate: the engine works out the per-block
// coefficients once (EnvelopeRates) and every voice steps its own level with them.
#pragma once

namespace polysynth {

struct EnvelopeRates {
  float attack;  // per-block multipliers of the distance to the stage's target
  float decay;
  float release;
  float sustain;  // 0..1
};

class Envelope {
 public:
  enum class Stage { Idle, Attack, Decay, Release };

  // The attack aims above full level and stops at 1, which gives the rounded analog shape.
  static constexpr float kAttackTarget = 1.3f;
  static constexpr float kSilent = 1e-4f;  // -80 dB: the voice is over

  void Trigger() { mStage = Stage::Attack; }  // from the current level: a retrigger does not click
  void Release() {
    if (mStage != Stage::Idle) mStage = Stage::Release;
  }
  void Clear() {
    mStage = Stage::Idle;
    mLevel = 0;
  }
  Stage stage() const { return mStage; }
  float level() const { return mLevel; }
  bool active() const { return mStage != Stage::Idle; }

  // Advances one block and returns the level at its end.
  float Advance(const EnvelopeRates& r) {
    switch (mStage) {
      case Stage::Idle:
        break;
      case Stage::Attack:
        mLevel = kAttackTarget + (mLevel - kAttackTarget) * r.attack;
        if (mLevel >= 1.0f) {
          mLevel = 1.0f;
          mStage = Stage::Decay;
        }
        break;
      case Stage::Decay:
        mLevel = r.sustain + (mLevel - r.sustain) * r.decay;
        if (r.sustain < kSilent && mLevel < kSilent) Clear();  // a decayed pluck frees its voice
        break;
      case Stage::Release:
        mLevel *= r.release;
        if (mLevel < kSilent) Clear();
        break;
    }
    return mLevel;
  }

 private:
  Stage mStage = Stage::Idle;
  float mLevel = 0;
};

}  // namespace polysynth
