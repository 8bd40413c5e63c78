// One bridged LV2 plug-in as an audio unit: its control inputs as parameters, MIDI as an atom
// sequence with each message at its frame, the worker, state as class info, presets as factory
// presets, latency. Instantiated when the unit is initialised (the sample rate and block length
// are known then); what was set before is applied to the new instance.
#pragma once

#include <lilv/lilv.h>

#include <string>
#include <vector>

#include "Lv2Cycle.h"
#include "Lv2Features.h"
#include "Lv2Ports.h"
#include "Lv2StateKeeper.h"
#include "Lv2UiExchange.h"
#include "Lv2Worker.h"
#include "Lv2World.h"
#include "toolbox/Instrument.h"

namespace lv2bridge {

// Properties of the bridge's own (global scope).
enum : AudioUnitPropertyID {
  // Set: a file for one of the plug-in's patch:writable path parameters, sent to the plug-in as a
  // patch:Set at the next cycle (Lv2PathParameter).
  kLv2Property_PathParameter = 64100,
  // Get: CFArrayRef of the URIs of the plug-in's patch:writable parameters that take a path.
  kLv2Property_PathParameters = 64101,
  // Get: UInt32, the requests the worker has not finished yet (0 when idle).
  kLv2Property_WorkerPending = 64102,
  // Get: CFStringRef, the plug-in's URI.
  kLv2Property_PluginURI = 64103,
  // Get: Lv2Unit*, the unit's object, for the bridge's own editor view (same library only).
  kLv2Property_UnitObject = 64104,
};

struct Lv2PathParameter {
  CFStringRef parameter;  // the parameter's URI
  CFStringRef path;       // an absolute path
};

class __attribute__((visibility("hidden"))) Lv2Unit : public TBInstrument {
 public:
  explicit Lv2Unit(const Lv2Plugin& plugin);
  ~Lv2Unit() override;

  const std::vector<TBParameterDescription>& Parameters() const override { return mParameters; }
  std::vector<std::string> Clumps() const override { return mPorts.clumps(); }
  OSStatus GetParameter(AudioUnitParameterID id, AudioUnitParameterValue& value) const override;
  OSStatus SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value) override;
  std::optional<std::string> ValueString(const TBParameterDescription& parameter,
                                         AudioUnitParameterValue value) const override;

  std::vector<std::string> FactoryPresets() override { return mState.presetNames(); }
  std::vector<std::string> FactoryPresetBanks() override { return mState.presetBanks(); }
  std::vector<std::string> OutputChannelNames() const override {
    return mPorts.audioOutputNames().size() > 2 ? mPorts.audioOutputNames() : std::vector<std::string>{};
  }
  OSStatus ChoosePreset(int number) override { return mState.ChoosePreset(number); }
  int PresentPreset() override { return mState.preset(); }

  CFPropertyListRef CopyState() override { return mState.CopyState(); }
  OSStatus RestoreState(CFPropertyListRef state) override { return mState.RestoreState(state); }

  Float64 LatencySeconds() const override { return static_cast<Float64>(mCycle.latencyFrames()) / sampleRate(); }
  std::optional<ComponentDescription> View() const override;
  // Instantiates the plug-in at sampleRate() for blocks of maxFrames(); what was set before is
  // applied to the new instance.
  OSStatus Initialize() override;
  void Uninitialize() override;
  // Any number of channels: outputs are mixed into one, one output feeds them all.
  bool RendersChannels(UInt32 channels) const override { return channels >= 1; }
  OSStatus Render(AudioUnitRenderActionFlags& flags, AudioBufferList& buffers, UInt32 frames,
                  std::span<const KvMIDIMessage> messages) override;
  // LV2 has no reset: every note and sound is stopped through MIDI at the next cycle.
  void Reset() override { mCycle.RequestReset(); }

  // The bridge's own properties (kLv2Property_*, global scope).
  OSStatus GetCustomProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             void* data) override;
  OSStatus SetCustomProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                             UInt32 size) override;
  OSStatus CustomPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                              bool& writable) override;

  // For the editor view: the plug-in's instance (null before it is initialised), the control
  // inputs, the exchange of atoms with the plug-in.
  LilvInstance* pluginInstance() const { return mInstance; }
  const std::vector<ControlInput>& controls() const { return mPorts.controls(); }
  uint32_t portCount() const { return mPorts.count(); }
  Lv2UiExchange& exchange() { return mExchange; }

 private:
  OSStatus SendPath(const Lv2PathParameter& request);
  CFArrayRef CopyPathParameters() const;

  const Lv2Plugin& mPlugin;
  LilvInstance* mInstance = nullptr;
  Lv2Ports mPorts;
  std::vector<TBParameterDescription> mParameters;  // the control inputs, in port order
  Lv2Worker mWorker;
  Lv2UiExchange mExchange;
  Lv2Cycle mCycle;
  Lv2Features mFeatures;
  Lv2StateKeeper mState;
};

}  // namespace lv2bridge
