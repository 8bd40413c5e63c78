// What an instrument component offers, typed: its parameters with their ranges, units, names and
// groups, its factory presets, its state, latency, stream format and render. TBInstrumentAdapter
// (toolbox/InstrumentAdapter.h) serves the plug-in interface's untyped property calls over it
// once, for every instrument: a component derives from TBInstrument and lists itself with
// TBMakeInstrumentEntry<Unit>.
//
// Everything here is inline, over the toolbox's C calls, so that a component library built by
// any compiler can use it. Each library keeps its own copy (hidden visibility): declare the
// instrument hidden too.
#pragma once

#include <atomic>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "toolbox/ComponentPlugin.h"

// One parameter (global scope) as kAudioUnitProperty_ParameterInfo gives it.
struct TBParameterDescription {
  AudioUnitParameterID id = 0;
  std::string name;
  AudioUnitParameterUnit unit = kAudioUnitParameterUnit_Generic;
  std::string unitName;  // given as AudioUnitParameterInfo::unitName (a new reference) when not empty
  AudioUnitParameterValue minValue = 0, maxValue = 1, defaultValue = 0;
  // Readable, writable and named by a string are given for every parameter; add
  // kAudioUnitParameterFlag_ValuesHaveStrings or _DisplayLogarithmic here.
  AudioUnitParameterOptions flags = 0;
  UInt32 clump = 0;  // its group, 1-based into TBInstrument::Clumps(); 0 for none
  // Values that have a name of their own (scale points), for ValueString.
  std::vector<std::pair<AudioUnitParameterValue, std::string>> valueStrings;
};

class __attribute__((visibility("hidden"))) TBInstrument {
 public:
  virtual ~TBInstrument() = default;
  TBInstrument(const TBInstrument&) = delete;
  TBInstrument& operator=(const TBInstrument&) = delete;

  // --- Parameters (global scope) ---
  // In the order kAudioUnitProperty_ParameterList gives them. Main thread; not changed while
  // the unit is open.
  virtual const std::vector<TBParameterDescription>& Parameters() const = 0;
  // The names of the parameters' groups (kAudioUnitProperty_ParameterClumpName), clump 1 first.
  // None: the unit has no clumps.
  virtual std::vector<std::string> Clumps() const { return {}; }
  // Any thread, also while render runs. kAudioUnitErr_InvalidParameter for an ID it lacks.
  virtual OSStatus GetParameter(AudioUnitParameterID id, AudioUnitParameterValue& value) const = 0;
  virtual OSStatus SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value) = 0;
  // The text of a value of parameter (kAudioUnitProperty_ParameterStringFromValue). By default
  // the name of one of its valueStrings; none: the toolbox shows the number.
  virtual std::optional<std::string> ValueString(const TBParameterDescription& parameter,
                                                 AudioUnitParameterValue value) const {
    for (const auto& [point, text] : parameter.valueStrings)
      if (std::fabs(point - value) < 1e-4f * std::fmax(1.0f, std::fabs(point))) return text;
    return std::nullopt;
  }

  // --- Factory presets: index = number ---
  virtual std::vector<std::string> FactoryPresets() { return {}; }
  // Each factory preset's bank, in the same order ("" for none); empty when the presets have no banks.
  virtual std::vector<std::string> FactoryPresetBanks() { return {}; }
  // The names of its audio outputs where it has more than two (it renders that many channels then).
  virtual std::vector<std::string> OutputChannelNames() const { return {}; }
  // number is one of FactoryPresets (checked by the adapter).
  virtual OSStatus ChoosePreset(int) { return kAudioUnitErr_InvalidPropertyValue; }
  // The number of the preset chosen last, -1 for none. A host may name the sound instead (a user
  // preset: kAudioUnitProperty_PresentPreset set to number -1 and a name); the adapter gives that
  // back until a factory preset is loaded or a state is restored.
  virtual int PresentPreset() { return -1; }
  // How many presets the unit has loaded so far, by any road (a program change in render too).
  // Any thread. The adapter tells kAudioUnitProperty_PresentPreset's listeners when it grew
  // after a call that may load one; a unit that never says leaves them untold.
  virtual uint32_t PresetLoads() const { return 0; }

  // --- State (kAudioUnitProperty_ClassInfo, global scope) ---
  // The whole state as a property list, a new reference.
  virtual CFPropertyListRef CopyState() = 0;
  // A state CopyState made (perhaps by an older version); anything else is refused with
  // kAudioUnitErr_InvalidPropertyValue.
  virtual OSStatus RestoreState(CFPropertyListRef state) = 0;

  // --- Rendering ---
  virtual Float64 LatencySeconds() const { return 0; }
  // The unit's own editor view (kAudioUnitProperty_GetUIComponentList), if it has one.
  virtual std::optional<ComponentDescription> View() const { return std::nullopt; }
  // Whether it renders into that many channels (its output's stream format).
  virtual bool RendersChannels(UInt32 channels) const { return channels >= 1 && channels <= 2; }
  // sampleRate(), maxFrames() and channels() hold what the render will use; they do not change
  // until Uninitialize.
  virtual OSStatus Initialize() { return noErr; }
  virtual void Uninitialize() {}
  // buffers: at least one, of frames (at most maxFrames()) each; a null mData asks for the
  // unit's own. messages: this buffer's MIDI, sorted by frame, each handed over once.
  virtual OSStatus Render(AudioUnitRenderActionFlags& flags, AudioBufferList& buffers, UInt32 frames,
                          std::span<const KvMIDIMessage> messages) = 0;
  // Clears the sounding state.
  virtual void Reset() {}

  // --- The unit's own properties (IDs from 64000) ---
  // Their size and whether they are writable in that scope and element; by default the unit has none
  // (kAudioUnitErr_InvalidProperty). The adapter checks the scope is known and the buffer large
  // enough before Get or Set.
  virtual OSStatus CustomPropertyInfo(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, UInt32& /*size*/,
                                      bool& /*writable*/) {
    return kAudioUnitErr_InvalidProperty;
  }
  // data holds at least the size CustomPropertyInfo gave.
  virtual OSStatus GetCustomProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void* /*data*/) {
    return kAudioUnitErr_InvalidProperty;
  }
  virtual OSStatus SetCustomProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void* /*data*/,
                                     UInt32 /*size*/) {
    return kAudioUnitErr_PropertyNotWritable;
  }

  // What the toolbox set (sample rate and output format, maximum frames), and its handle.
  Float64 sampleRate() const { return mSampleRate; }
  UInt32 channels() const { return mChannels; }
  UInt32 maxFrames() const { return mMaxFrames; }
  bool initialized() const { return mInitialized; }
  ComponentInstance instance() const { return mInstance; }

 protected:
  TBInstrument() = default;

  // Tells the listeners of a property that it changed by itself. Any thread (see
  // TBAudioUnitPropertyChanged); nothing before the toolbox has handed over the unit's handle.
  void PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope = kAudioUnitScope_Global,
                       AudioUnitElement element = 0) const {
    if (mInstance) TBAudioUnitPropertyChanged(mInstance, id, scope, element);
  }

 private:
  friend class TBInstrumentAdapter;
  ComponentInstance mInstance = nullptr;
  Float64 mSampleRate = 48000;
  UInt32 mChannels = 2;
  UInt32 mMaxFrames = 4096;
  bool mInitialized = false;
  std::atomic<uint32_t> mReportedPresetLoads{0};
  std::string mUserPreset;        // the host's name for the sound, "" for none (main thread)
  uint32_t mUserPresetLoads = 0;  // PresetLoads() when it was named
};
