// The polyphonic synthesizer engine: voices, voice allocation, MIDI, parameters and the
// global LFO. Parameters may be set and read from any thread while Render runs; everything
// else is called from the render thread (or while no render runs).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dsp/Parameters.h"
#include "dsp/Voice.h"
#include "toolbox/ComponentPlugin.h"

namespace polysynth {

// A message at its frame within the buffer: the plug-in ABI's record, so that the toolbox's
// array reaches the engine as it stands.
using MidiMessage = KvMIDIMessage;

class SynthEngine {
 public:
  // Voices beyond the polyphony limit finish their steal fades here.
  static constexpr int kPhysicalVoices = kMaxVoices + 16;

  explicit SynthEngine(double sampleRate = 48000.0);

  void SetSampleRate(double sampleRate);  // not while rendering
  double sampleRate() const { return mSampleRate; }

  // Any thread, lock-free. Setting kPreset loads that preset's values.
  void SetParameter(uint32_t id, float value);
  float GetParameter(uint32_t id) const { return mParams[id < kParamCount ? id : 0].load(std::memory_order_relaxed); }
  void LoadPreset(int index);
  // Counts the presets loaded (by a parameter, a program change or a state), so that the unit
  // can tell its host of each one, also of the preset chosen again.
  uint32_t PresetLoads() const { return mPresetLoads.load(std::memory_order_acquire); }

  // Render thread. Messages are applied in order, each at its frame (clamped into the buffer).
  // Every frame of left and right is written.
  void Render(float* left, float* right, uint32_t frames, const MidiMessage* messages = nullptr,
              size_t messageCount = 0);
  void HandleMidi(uint8_t status, uint8_t data1, uint8_t data2);
  // The host's tempo at the start of the next render, for the LFO's sync: known, rolling, beats
  // per minute, and the position in quarter notes. Render thread.
  struct Tempo {
    bool known = false;
    bool rolling = false;
    double beatsPerMinute = 0;
    double quarters = 0;
  };
  void SetTempo(const Tempo& tempo) { mTempo = tempo; }
  // Every voice silent at once, controllers back to rest.
  void Reset();

  int SoundingVoices() const;
  // Any thread: the filter envelope's level (0..1) of the newest note still playing, as of the
  // end of the last render; negative when no note plays. For an editor's picture.
  float FilterEnvelopeNow() const { return mFilterEnvelopeNow.load(std::memory_order_relaxed); }
  // Voices playing the note, its key down or held by the pedal (fading voices do not count).
  int VoicesPlaying(int note) const;

 private:
  void RenderBlock(float* left, float* right, int frames);
  // Every voice that sounds, in their order, four at a time.
  void RenderVoices(const BlockParams& p, float* left, float* right);
  // The free-running LFO: its value at the current phase, then the phase moved on by frames.
  float AdvanceLfo(int wave, float rate, int frames);
  // The LFO's rate: its own, or one cycle per synced note length at the host's tempo.
  float LfoRate(float freeRate) const;
  // Synced to a rolling host: the phase where the host's beat puts it.
  void AlignLfo();
  void NoteOn(int note, int velocity);
  void NoteOff(int note);
  void AllNotesOff();
  void AllSoundOff();
  void SustainPedal(bool down);
  void ResetControllers();
  float Smooth(float& state, float target, float alpha);

  double mSampleRate;
  std::array<std::atomic<float>, kParamCount> mParams;
  std::atomic<uint32_t> mPresetLoads{0};
  std::array<Voice, kPhysicalVoices> mVoices;
  std::array<VoiceBlock, kPhysicalVoices> mBlocks;  // the sounding voices' current block
  uint64_t mNoteCounter = 0;
  std::atomic<float> mFilterEnvelopeNow{-1};

  // Controllers (render thread).
  float mBend = 0, mModWheel = 0, mChannelPressure = 0, mChannelVolume = 1, mExpression = 1;
  bool mSustain = false;

  // Smoothed values and their state at the end of the last block.
  bool mSmoothedValid = false;
  float mSmoothed[kParamCount] = {};
  float mBendSmoothed = 0, mPressureSmoothed = 0, mMasterGain = 0, mControllerGain = 1;
  float mLevels[4] = {};
  float mSlope = 0;
  int mWave[2] = {kWaveSaw, kWaveSaw};
  float mWaveGain[2] = {1, 1};
  double mLfoPhase = 0;
  float mLfoHold = 0;
  uint32_t mLfoRandom = 0x1234567u;
  Tempo mTempo;
};

}  // namespace polysynth
