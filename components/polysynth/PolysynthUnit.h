// The instrument 'aumu'/'Kwvp'/'Kwv0' as an audio unit: parameters, presets, state, MIDI and
// render over the synthesizer engine.
#pragma once

#include <vector>

#include "dsp/SynthEngine.h"
#include "toolbox/Instrument.h"

namespace polysynth {

class __attribute__((visibility("hidden"))) PolysynthUnit : public TBInstrument {
 public:
  static constexpr OSType kType = 'aumu', kSubtype = 'Kwvp', kManufacturer = 'Kwv0';
  static constexpr OSType kViewSubtype = 'Kwvv';
  // UInt32, global: 1 while the view shows its advanced row. The unit keeps it so that it is part
  // of the state and a new view for the same unit opens as the last one was left.
  static constexpr AudioUnitPropertyID kAdvancedShownProperty = 64000;
  // Float32, global, read only: the filter envelope's shift of the cutoff now, in octaves, for
  // the newest note still playing; NaN while no note plays. Cheap to read at display rate.
  static constexpr AudioUnitPropertyID kFilterEnvelopeProperty = 64001;
  static const KvComponentEntry kEntry;

  PolysynthUnit();

  const std::vector<TBParameterDescription>& Parameters() const override { return mParameters; }
  std::vector<std::string> Clumps() const override;
  OSStatus GetParameter(AudioUnitParameterID id, AudioUnitParameterValue& value) const override;
  OSStatus SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value) override;
  std::optional<std::string> ValueString(const TBParameterDescription& parameter,
                                         AudioUnitParameterValue value) const override;

  std::vector<std::string> FactoryPresets() override;
  OSStatus ChoosePreset(int number) override;
  int PresentPreset() override;
  uint32_t PresetLoads() const override { return mEngine.PresetLoads(); }

  CFPropertyListRef CopyState() override;
  OSStatus RestoreState(CFPropertyListRef state) override;

  std::optional<ComponentDescription> View() const override;
  OSStatus Initialize() override;
  void Uninitialize() override;
  OSStatus Render(AudioUnitRenderActionFlags& flags, AudioBufferList& buffers, UInt32 frames,
                  std::span<const KvMIDIMessage> messages) override;
  void Reset() override { mEngine.Reset(); }

  OSStatus CustomPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                              bool& writable) override;
  OSStatus GetCustomProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             void* data) override;
  OSStatus SetCustomProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                             UInt32 size) override;

  SynthEngine& engine() { return mEngine; }

 private:
  // Render thread: the host's tempo for the LFO's sync.
  static SynthEngine::Tempo HostTempo();
  SynthEngine mEngine;
  std::vector<TBParameterDescription> mParameters;
  bool mAdvancedShown = false;
  std::vector<float> mScratch;  // the unit's own buffers: left then right, maxFrames() each
};

}  // namespace polysynth
