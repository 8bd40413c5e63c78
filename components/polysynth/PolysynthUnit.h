// The instrument 'aumu'/'Kwvp'/'Kwv0' as an audio unit: properties, parameters, MIDI and
// render over the synthesizer engine.
#pragma once

#include <atomic>
#include <vector>

#include "dsp/SynthEngine.h"
#include "toolbox/ComponentPlugin.h"

namespace polysynth {

class PolysynthUnit {
 public:
  static constexpr OSType kType = 'aumu', kSubtype = 'Kwvp', kManufacturer = 'Kwv0';
  static constexpr OSType kViewSubtype = 'Kwvv';
  // UInt32, global: 1 while the view shows its advanced row. The unit keeps it so that it is part
  // of the state and a new view for the same unit opens as the last one was left.
  static constexpr AudioUnitPropertyID kAdvancedShownProperty = 64000;
  // Float32, global, read only: the filter envelope's shift of the cutoff now, in octaves, for
  // the newest note still playing; NaN while no note plays. Cheap to read at display rate.
  static constexpr AudioUnitPropertyID kFilterEnvelopeProperty = 64001;
  static const KvAudioUnitInterface kInterface;
  static const KvComponentEntry kEntry;

  // instance: the toolbox's handle of this unit, for telling its listeners of changes.
  explicit PolysynthUnit(ComponentInstance instance = nullptr);

  OSStatus Initialize();
  OSStatus Uninitialize();
  OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32* outSize,
                           Boolean* outWritable);
  OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                       UInt32* ioSize);
  OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                       UInt32 size);
  OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitParameterValue* value);
  OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitParameterValue value);
  // messages: the buffer's MIDI, sorted by frame, as the toolbox hands it over.
  OSStatus Render(AudioUnitRenderActionFlags* flags, UInt32 bus, UInt32 frames, AudioBufferList* ioData,
                  const KvMIDIMessage* messages, UInt32 messageCount);
  OSStatus Reset();

  SynthEngine& engine() { return mEngine; }

 private:
  void AllocateBuffers();
  // Tells the listeners of kAudioUnitProperty_PresentPreset of a preset loaded since the last
  // time: from render (a program change) as from the calls that set one. Any thread.
  void ReportPresetLoads();
  CFDictionaryRef CopyState() const;
  OSStatus RestoreState(CFTypeRef state);

  SynthEngine mEngine;
  ComponentInstance mInstance;
  std::atomic<uint32_t> mReportedPresetLoads;
  bool mInitialized = false;
  UInt32 mMaxFrames = 4096;
  UInt32 mChannels = 2;
  bool mAdvancedShown = false;
  std::vector<float> mScratch;  // the unit's own buffers: left then right, mMaxFrames each
};

}  // namespace polysynth
