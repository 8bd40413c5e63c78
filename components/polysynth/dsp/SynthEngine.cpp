/*
 * Turns timed MIDI messages and parameter values into stereo audio from a fixed pool of voices.
 * Render cuts the buffer at each message's frame, plays the stretch before it in blocks of at most
 * kBlockSize frames, then applies the message. RenderBlock takes the atomic parameters as targets,
 * moves smoothed copies towards them and packs the result into one BlockParams shared by the
 * sounding voices. What it keeps for the next block (levels, slope, gain, LFO phase) is where that
 * block's ramps begin, so blocks have to run in time order. A stolen voice keeps its slot until
 * its fade ends, hence more slots than the polyphony limit.
 */
#include "dsp/SynthEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/Wavetables.h"
#include "toolbox/AudioFormat.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define POLYSYNTH_HAS_MXCSR 1
#endif

namespace polysynth {
namespace {

// Time constants, not full durations: after this long a smoothed value has covered about 63% of
// the way to its target.
constexpr float kSmoothingSeconds = 0.012f;
constexpr float kControllerSmoothingSeconds = 0.006f;
constexpr float kWaveSwitchSeconds = 0.004f;
constexpr float kStealFadeSeconds = 0.003f;
constexpr float kBendRange = 2.0f;  // semitones

// Flushes denormals for the life of a render and restores the caller's mode afterwards. A host
// sets the flags once per cycle already; the mode is then only read.
class DenormalGuard {
 public:
#ifdef POLYSYNTH_HAS_MXCSR
  static constexpr unsigned kFlushBits = 0x8040;  // FTZ | DAZ
  DenormalGuard() : mSaved(_mm_getcsr()) {
    if ((mSaved & kFlushBits) != kFlushBits) _mm_setcsr(mSaved | kFlushBits);
  }
  ~DenormalGuard() {
    if ((mSaved & kFlushBits) != kFlushBits) _mm_setcsr(mSaved);
  }

 private:
  unsigned mSaved;
#endif
};

// At -60 dB and below the gain is exactly 0, so the bottom of a level's range is true silence; -6
// dB gives about 0.5.
float Db(float db) { return db <= -60.0f ? 0.0f : std::pow(10.0f, db / 20.0f); }

// The state-variable filter's damping from resonance 0..1; squared so the top of the knob
// is where the peak grows fast.
float Damping(float resonancePercent) {
  // 0% gives 2.0, 50% gives 0.05 + 1.95 * 0.25 = 0.54, and 100% stops at 0.05, short of zero
  // damping.
  const float r = 1.0f - resonancePercent / 100.0f;
  return 0.05f + 1.95f * r * r;
}

// The factor for one block: multiplied over `seconds` worth of blocks it comes to exp(-decades),
// so `decades` counts in natural-log units. For 0.1 s at 48000 Hz there are 150 blocks of 32
// frames; with 6.9078 each gives 0.955, and 0.955 to the 150th is 0.001.
float StageRate(float seconds, float sampleRate, int frames, float decades) {
  return std::exp(-static_cast<float>(frames) * decades / (seconds * sampleRate));
}

}  // namespace

// LoadPreset gives mParams their first values and also counts as a load, so PresetLoads reads 1 on
// a fresh engine.
SynthEngine::SynthEngine(double sampleRate) : mSampleRate(sampleRate) {
  Wavetables::Instance();
  LoadPreset(0);
}

// An unsupported rate is ignored and the previous one stays in force.
void SynthEngine::SetSampleRate(double sampleRate) {
  if (TBSampleRateSupported(sampleRate)) mSampleRate = sampleRate;
}

void SynthEngine::SetParameter(uint32_t id, float value) {
  if (id >= kParamCount) return;
  value = ClampToRange(id, value);
  // Returns before the store below, because LoadPreset writes all the slots, kPreset's included.
  if (id == kPreset) {
    LoadPreset(static_cast<int>(value));
    return;
  }
  mParams[id].store(value, std::memory_order_relaxed);
}

void SynthEngine::LoadPreset(int index) {
  const PresetInfo& preset = FactoryPreset(index);
  for (uint32_t i = 0; i < kParamCount; ++i) mParams[i].store(preset.values[i], std::memory_order_relaxed);
  // Release after the stores, paired with the acquire in PresetLoads: a thread that sees the new
  // count also sees the values stored before it.
  mPresetLoads.fetch_add(1, std::memory_order_release);
}

// Fading voices count too; otherwise Render would take its silent shortcut and cut a steal fade
// short.
int SynthEngine::SoundingVoices() const {
  return static_cast<int>(std::count_if(mVoices.begin(), mVoices.end(), [](const Voice& v) { return !v.idle(); }));
}

int SynthEngine::VoicesPlaying(int note) const {
  return static_cast<int>(std::count_if(mVoices.begin(), mVoices.end(), [note](const Voice& v) {
    return v.state() == Voice::State::Playing && v.note() == note;
  }));
}

void SynthEngine::Reset() {
  for (Voice& v : mVoices) v.Clear();
  mBend = mModWheel = mChannelPressure = 0;
  mSustain = false;
  // Makes the next block start from its targets instead of gliding from values of before the
  // reset.
  mSmoothedValid = false;
  mLfoPhase = 0;
}

void SynthEngine::Render(float* left, float* right, uint32_t frames, const MidiMessage* messages, size_t messageCount) {
  DenormalGuard guard;
  std::memset(left, 0, frames * sizeof(float));
  std::memset(right, 0, frames * sizeof(float));
  uint32_t position = 0;
  // Once per buffer, since the host's position holds for the buffer's start; from there AdvanceLfo
  // carries the phase on.
  AlignLfo();
  auto renderUpTo = [&](uint32_t end) {
    // With no voice sounding the output is silence: nothing is rendered, and the smoothed
    // values start again from their targets, which is inaudible while nothing sounds.
    if (position < end && SoundingVoices() == 0) {
      const int wave = static_cast<int>(mParams[kLfoWave].load(std::memory_order_relaxed));
      // The LFO keeps time through silence, in one step for the whole gap. The rate comes straight
      // from the parameter, as the smoothed copy stands still here.
      AdvanceLfo(wave, LfoRate(mParams[kLfoRate].load(std::memory_order_relaxed)), static_cast<int>(end - position));
      mSmoothedValid = false;
      position = end;
      return;
    }
    while (position < end) {
      // The last block before a message may be short: a message at frame 50 gives blocks of 32 and
      // 18.
      const int n = static_cast<int>(std::min<uint32_t>(kBlockSize, end - position));
      RenderBlock(left + position, right + position, n);
      position += static_cast<uint32_t>(n);
    }
  };
  for (size_t i = 0; i < messageCount; ++i) {
    // A frame past the end is clamped to it. A frame earlier than the position already reached
    // renders nothing, so its message takes effect at once.
    renderUpTo(std::min(messages[i].frame, frames));
    HandleMidi(messages[i].status, messages[i].data1, messages[i].data2);
  }
  renderUpTo(frames);
  const Voice* newest = nullptr;
  for (const Voice& v : mVoices)
    if (v.state() == Voice::State::Playing && (newest == nullptr || v.age() > newest->age())) newest = &v;
  mFilterEnvelopeNow.store(newest != nullptr ? newest->filterEnvelope() : -1.0f, std::memory_order_relaxed);
}

float SynthEngine::Smooth(float& state, float target, float alpha) {
  state += (target - state) * alpha;
  // Landing exactly on the target matters for levels and slope at 0: BlockShape drops an
  // oscillator or the second filter stage only at zero, and an endless approach would keep them
  // running.
  if (std::fabs(target - state) < 1e-6f) state = target;
  return state;
}

void SynthEngine::RenderVoices(const BlockParams& p, float* left, float* right) {
  Voice* playing[kPhysicalVoices];
  int count = 0;
  for (Voice& v : mVoices) {
    // An idle voice leaves count alone, so the next one reuses the slot. The blocks end up packed,
    // with playing[i] owning mBlocks[i].
    if (v.Begin(p, mBlocks[count])) playing[count++] = &v;
  }
  RenderVoiceLanes(p, mBlocks.data(), count, left, right);
  // Only after the lanes have run, as End copies the end state out of the block. A pending note
  // started here is first heard in the next block.
  for (int i = 0; i < count; ++i) playing[i]->End(mBlocks[i]);
}

void SynthEngine::RenderBlock(float* left, float* right, int frames) {
  const float sr = static_cast<float>(mSampleRate);
  float target[kParamCount];
  for (uint32_t i = 0; i < kParamCount; ++i) target[i] = mParams[i].load(std::memory_order_relaxed);
  // From here the cutoff is in octaves, so LFO, envelope and key tracking can simply be added to
  // it: 1000 Hz is 9.97, and one more octave makes 2000 Hz.
  target[kFilterCutoff] = std::log2(target[kFilterCutoff]);  // glides evenly in pitch

  const float controllerGain = mChannelVolume * mExpression;
  // The first block after a reset or silence has nothing to glide from, so each remembered value
  // is set to its target and the ramps below start flat.
  if (!mSmoothedValid) {
    std::copy(target, target + kParamCount, mSmoothed);
    mBendSmoothed = mBend;
    mPressureSmoothed = mChannelPressure;
    mMasterGain = Db(target[kVolume]) * controllerGain;
    mControllerGain = controllerGain;
    mWave[0] = static_cast<int>(target[kOsc1Wave]);
    mWave[1] = static_cast<int>(target[kOsc2Wave]);
    mWaveGain[0] = mWaveGain[1] = 1;
    mSlope = target[kFilterSlope];
    mLevels[0] = target[kOsc1Level] / 100;
    mLevels[1] = target[kOsc2Level] / 100;
    mLevels[2] = target[kSubLevel] / 100;
    mLevels[3] = target[kNoiseLevel] / 100;
    mSmoothedValid = true;
  }
  // Worked out from the block's length, so blocks cut short by messages glide at the same pace as
  // full ones. For 32 frames at 48000 Hz alpha is 1 - exp(-32/576) = 0.054, and fastAlpha 0.105.
  const float alpha = 1.0f - std::exp(-static_cast<float>(frames) / (kSmoothingSeconds * sr));
  const float fastAlpha = 1.0f - std::exp(-static_cast<float>(frames) / (kControllerSmoothingSeconds * sr));
  float* s = mSmoothed;
  // This also glides parameters that pick a waveform; those are read from target instead, as a
  // value between two choices means nothing.
  for (uint32_t i = 0; i < kParamCount; ++i) Smooth(s[i], target[i], alpha);
  Smooth(mBendSmoothed, mBend, fastAlpha);
  Smooth(mPressureSmoothed, mChannelPressure, alpha);

  // The global LFO, read once per block.
  const float lfo = AdvanceLfo(static_cast<int>(target[kLfoWave]), LfoRate(s[kLfoRate]), frames);

  BlockParams p{};
  p.frames = frames;
  p.sampleRate = sr;

  // A waveform change fades its oscillator out, switches, and fades it back in.
  const float waveStep = static_cast<float>(frames) / (kWaveSwitchSeconds * sr);
  const int waveTarget[2] = {static_cast<int>(target[kOsc1Wave]), static_cast<int>(target[kOsc2Wave])};
  // With 32 frames at 48000 Hz the step is 32/192, so about six blocks out and six back in. If the
  // old waveform is chosen again during the fade out, the gain climbs back from where it stands.
  for (int o = 0; o < 2; ++o) {
    if (waveTarget[o] != mWave[o]) {
      mWaveGain[o] = std::max(0.0f, mWaveGain[o] - waveStep);
      if (mWaveGain[o] <= 0) mWave[o] = waveTarget[o];
    } else {
      mWaveGain[o] = std::min(1.0f, mWaveGain[o] + waveStep);
    }
    p.wave[o] = mWave[o];
  }
  const float levels[4] = {s[kOsc1Level] / 100 * mWaveGain[0], s[kOsc2Level] / 100 * mWaveGain[1], s[kSubLevel] / 100,
                           s[kNoiseLevel] / 100};
  for (int i = 0; i < 4; ++i) {
    // Each ramp starts where the last block's ended, which keeps the levels continuous across
    // blocks.
    p.level0[i] = mLevels[i];
    p.level1[i] = levels[i];
    mLevels[i] = levels[i];
  }
  p.slope0 = mSlope;
  mSlope = s[kFilterSlope];
  p.slope1 = mSlope;

  const float pwMod = lfo * s[kLfoPulseWidth] / 100;
  // At a width of 0 or 1 the pulse's two ramps would coincide and cancel to silence. Staying below
  // 1 also keeps the width times 2^32 within the 32 bits of MakeOsc's offset.
  p.pulseWidth[0] = std::clamp(s[kOsc1PulseWidth] / 100 + pwMod, 0.02f, 0.98f);
  p.pulseWidth[1] = std::clamp(s[kOsc2PulseWidth] / 100 + pwMod, 0.02f, 0.98f);
  const float vibratoCents = s[kLfoPitch] + mModWheel * s[kWheelVibrato];
  // All in semitones: bend reaches 2 either way, while vibrato and tune come in cents, so 50 cents
  // of vibrato at the LFO's peak adds 0.5.
  p.pitchOffset = mBendSmoothed * kBendRange + lfo * vibratoCents / 100 + s[kTune] / 100;
  p.osc1Octave = s[kOsc1Octave];
  p.osc2Semitones = s[kOsc2Semitones] + s[kOsc2Fine] / 100;
  p.cutoffOctaves = s[kFilterCutoff] + lfo * s[kLfoFilter] + mPressureSmoothed * s[kPressureFilter];
  p.envAmount = s[kFilterEnvAmount];
  p.keyTrack = s[kFilterKeyTrack] / 100;
  p.filterVelocity = s[kFilterVelocity] / 100;
  // The same depth serves twice: channel pressure is already in cutoffOctaves for all voices, and
  // each voice adds its own key's pressure by this amount.
  p.pressureFilter = s[kPressureFilter];
  p.damping = Damping(s[kFilterResonance]);
  p.ampVelocity = s[kAmpVelocity] / 100;
  p.spread = s[kSpread] / 100;
  // At 48000 Hz the fade lasts 144 frames; a 32-frame block takes 0.22 off, so the voice is gone
  // in the fifth block.
  p.killStep = static_cast<float>(frames) / (kStealFadeSeconds * sr);

  // Attack: from 0 toward kAttackTarget, reaching 1 after the attack time. Decay and release:
  // -60 dB after their time.
  const float attackDecades = std::log(Envelope::kAttackTarget / (Envelope::kAttackTarget - 1.0f));
  // The natural log of 1000, as -60 dB is a thousandth in amplitude. The attack's logarithm above
  // needs a kAttackTarget greater than 1: the curve must aim past 1 to reach it in finite time.
  constexpr float kSixtyDb = 6.9077553f;
  p.amp = {StageRate(s[kAmpAttack], sr, frames, attackDecades), StageRate(s[kAmpDecay], sr, frames, kSixtyDb),
           StageRate(s[kAmpRelease], sr, frames, kSixtyDb), s[kAmpSustain] / 100};
  p.filter = {StageRate(s[kFilterAttack], sr, frames, attackDecades), StageRate(s[kFilterDecay], sr, frames, kSixtyDb),
              StageRate(s[kFilterRelease], sr, frames, kSixtyDb), s[kFilterSustain] / 100};

  RenderVoices(p, left, right);

  // Master volume and the channel's volume and expression, ramped across the block.
  const float gainEnd = Db(s[kVolume]) * Smooth(mControllerGain, controllerGain, fastAlpha);
  // Begins at the gain the last block ended on. The exact gainEnd is kept afterwards, not g, so
  // rounding in the additions does not build up.
  float g = mMasterGain;
  const float dg = (gainEnd - g) / static_cast<float>(frames);
  for (int i = 0; i < frames; ++i) {
    g += dg;
    left[i] *= g;
    right[i] *= g;
  }
  mMasterGain = gainEnd;
}

namespace {

// Quarter notes in one LFO cycle of a synced note length (1/1 a whole note).
double SyncQuarters(int sync) {
  // kLfoSyncWhole gives 4 quarters and each following value half as many: 2, 1, 0.5. Zero means
  // not synced, which callers test for.
  return sync <= kLfoSyncOff || sync >= kLfoSyncCount ? 0 : 4.0 / static_cast<double>(1 << (sync - kLfoSyncWhole));
}

}  // namespace

float SynthEngine::LfoRate(float freeRate) const {
  const double quarters = SyncQuarters(static_cast<int>(mParams[kLfoSync].load(std::memory_order_relaxed)));
  // A stopped host with a known tempo still sets the speed; only AlignLfo asks for it to be
  // rolling. At 120 beats per minute a one-quarter cycle runs at 2 Hz, a whole note at 0.5 Hz.
  if (quarters <= 0 || !mTempo.known || mTempo.beatsPerMinute <= 0) return freeRate;
  return static_cast<float>(mTempo.beatsPerMinute / 60.0 / quarters);
}

void SynthEngine::AlignLfo() {
  const double quarters = SyncQuarters(static_cast<int>(mParams[kLfoSync].load(std::memory_order_relaxed)));
  if (quarters <= 0 || !mTempo.known || !mTempo.rolling) return;
  const double cycles = mTempo.quarters / quarters;
  // Position 9 with a two-quarter cycle is 4.5 cycles, so phase 0.5. Floor rather than truncation
  // keeps positions before zero in range: -0.25 becomes 0.75.
  mLfoPhase = cycles - std::floor(cycles);
}

float SynthEngine::AdvanceLfo(int wave, float rate, int frames) {
  const double phase = mLfoPhase;
  float lfo = 0;
  switch (wave) {
    case kLfoSine:
      lfo = static_cast<float>(std::sin(2 * std::numbers::pi * phase));
      break;
    case kLfoTriangle:
      lfo = static_cast<float>(phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase);
      break;
    case kLfoSawDown:
      lfo = static_cast<float>(1 - 2 * phase);
      break;
    case kLfoSquare:
      lfo = phase < 0.5 ? 1.0f : -1.0f;
      break;
    default:
      // Any other wave is the random one: a value held until the phase next wraps.
      lfo = mLfoHold;
      break;
  }
  mLfoPhase += rate * frames / mSampleRate;
  if (mLfoPhase >= 1) {
    // Subtracts all whole cycles, not just one, because a long silent gap can pass several in a
    // single call.
    mLfoPhase -= std::floor(mLfoPhase);
    mLfoRandom = mLfoRandom * 1664525u + 1013904223u;
    // The top 24 bits, since the low bits of such a generator repeat quickly; the result runs from
    // -1 to just under 1.
    mLfoHold = static_cast<float>(mLfoRandom >> 8) / 8388608.0f - 1.0f;
  }
  return lfo;
}

void SynthEngine::HandleMidi(uint8_t status, uint8_t data1, uint8_t data2) {
  data1 &= 0x7F;
  data2 &= 0x7F;
  // The channel nibble is dropped, so messages on all sixteen channels play this one engine.
  switch (status & 0xF0) {
    case 0x80:
      NoteOff(data1);
      break;
    case 0x90:
      // In MIDI a note-on with velocity 0 is a note-off.
      if (data2 == 0)
        NoteOff(data1);
      else
        NoteOn(data1, data2);
      break;
    case 0xA0:
      for (Voice& v : mVoices)
        if (!v.idle() && !v.killing() && v.note() == data1) v.setPressure(data2 / 127.0f);
      break;
    case 0xB0:
      switch (data1) {
        case 1:
          mModWheel = data2 / 127.0f;
          break;
        case 7:
          // Squared for a more even loudness curve: 64 gives 0.25, about -12 dB.
          mChannelVolume = (data2 / 127.0f) * (data2 / 127.0f);
          break;
        case 11:
          mExpression = (data2 / 127.0f) * (data2 / 127.0f);
          break;
        case 64:
          SustainPedal(data2 >= 64);
          break;
        case 120:
          AllSoundOff();
          break;
        case 121:
          ResetControllers();
          break;
        case 123:
        // 124 to 127 are MIDI's mode changes, which also imply all notes off.
        case 124:
        case 125:
        case 126:
        case 127:
          AllNotesOff();
          break;
        default:
          break;
      }
      break;
    case 0xC0:
      if (data1 < kPresetCount) LoadPreset(data1);
      break;
    case 0xD0:
      mChannelPressure = data1 / 127.0f;
      break;
    case 0xE0:
      // Fourteen bits, low seven first: 8192 is the centre and gives 0, 0 gives -1, and 16383 just
      // under 1.
      mBend = (static_cast<float>((data2 << 7) | data1) - 8192.0f) / 8192.0f;
      break;
    default:
      break;
  }
}

void SynthEngine::NoteOn(int note, int velocity) {
  const float v = velocity / 127.0f;
  // Ages only grow, so a smaller age is an older note. The seed derives from it, so the same key
  // gets a new phase and pan on a fresh voice.
  const uint64_t age = ++mNoteCounter;
  const uint32_t seed = static_cast<uint32_t>(age * 2654435761u) ^ static_cast<uint32_t>(note);

  // A key struck again while its note still sounds retriggers that voice.
  for (Voice& voice : mVoices) {
    if (voice.state() == Voice::State::Playing && voice.note() == note) {
      voice.Start(note, v, age, seed);
      return;
    }
  }

  const int limit = static_cast<int>(GetParameter(kVoices));
  int playing = 0;
  // Voices already fading are not counted, so a stolen one frees its place at once.
  for (const Voice& voice : mVoices) playing += voice.state() == Voice::State::Playing;

  // Past the limit, take the oldest released voice, else the quietest (the oldest of equals).
  // It fades out over a few milliseconds while the new note starts on a free voice.
  while (playing >= limit) {
    // One pass per steal, as the limit may have been lowered meanwhile: with 8 playing and a limit
    // of 4, five are killed and the new note makes four.
    Voice* victim = nullptr;
    for (Voice& voice : mVoices) {
      if (voice.state() != Voice::State::Playing) continue;
      if (!victim) {
        victim = &voice;
        continue;
      }
      if (voice.released() != victim->released()) {
        // A note held by the pedal does not count as released, so it is protected like a key still
        // down.
        if (voice.released()) victim = &voice;
        continue;
      }
      const bool older = voice.age() < victim->age();
      if (voice.released()) {
        // Among released voices only age decides. Among held ones, loudness within 0.001 counts as
        // equal, so notes resting at the same sustain level go by age.
        if (older) victim = &voice;
      } else if (voice.loudness() < victim->loudness() - 1e-3f ||
                 (std::fabs(voice.loudness() - victim->loudness()) <= 1e-3f && older)) {
        victim = &voice;
      }
    }
    // Reached when nothing is playing, so a limit of zero cannot loop forever.
    if (!victim) break;
    victim->Kill();
    --playing;
  }

  for (Voice& voice : mVoices) {
    if (voice.idle()) {
      voice.Start(note, v, age, seed);
      return;
    }
  }
  // Every slot is busy fading: the note follows the fade of the furthest-faded one.
  Voice* quietest = &mVoices[0];
  for (Voice& voice : mVoices)
    if (voice.loudness() < quietest->loudness()) quietest = &voice;
  quietest->KillThenStart(note, v, age);
}

void SynthEngine::NoteOff(int note) {
  for (Voice& voice : mVoices) {
    // A waiting note is not yet the voice's note(), so the test below would miss it and it would
    // start after its key had gone up.
    if (voice.killing()) voice.CancelPending(note);
    // The gate test skips voices whose key is already up, so a repeated note-off does not disturb
    // a release or a pedal hold.
    if (voice.state() != Voice::State::Playing || voice.note() != note || !voice.gate()) continue;
    if (mSustain)
      voice.Sustain();
    else
      voice.Release();
  }
}

void SynthEngine::AllNotesOff() {
  for (Voice& voice : mVoices) {
    if (voice.state() != Voice::State::Playing || !voice.gate()) continue;
    if (mSustain)
      voice.Sustain();
    else
      voice.Release();
  }
}

void SynthEngine::AllSoundOff() {
  for (Voice& voice : mVoices) voice.Kill();
}

void SynthEngine::SustainPedal(bool down) {
  mSustain = down;
  if (down) return;
  // Only notes whose key is up are released; those with the key still down play on.
  for (Voice& voice : mVoices)
    if (voice.state() == Voice::State::Playing && voice.sustained()) voice.Release();
}

void SynthEngine::ResetControllers() {
  mBend = mModWheel = mChannelPressure = 0;
  mExpression = 1;
  // Goes through SustainPedal rather than clearing the flag, so notes the pedal was holding are
  // let go.
  SustainPedal(false);
  for (Voice& voice : mVoices) voice.setPressure(0);
}

}  // namespace polysynth
