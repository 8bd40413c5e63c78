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
#include "toolbox/ComponentPlugin.h"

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

class Lv2Unit {
 public:
  explicit Lv2Unit(const Lv2Plugin& plugin);
  ~Lv2Unit();

  static const KvAudioUnitInterface kInterface;

  OSStatus Initialize();
  OSStatus Uninitialize();
  OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, UInt32* outSize, Boolean* outWritable);
  OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                       UInt32* ioSize);
  OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                       UInt32 size);
  OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitParameterValue* value);
  OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitParameterValue value);
  OSStatus Render(AudioUnitRenderActionFlags* flags, UInt32 bus, UInt32 frames, AudioBufferList* ioData,
                  const KvMIDIMessage* messages, UInt32 count);
  OSStatus Reset();

  // For the editor view: the instance (null before it is initialised), the control inputs, the
  // exchange of atoms with the plug-in.
  LilvInstance* instance() const { return mInstance; }
  const std::vector<ControlInput>& controls() const { return mPorts.controls(); }
  uint32_t portCount() const { return mPorts.count(); }
  Lv2UiExchange& exchange() { return mExchange; }

 private:
  OSStatus SendPath(const Lv2PathParameter& request);

  const Lv2Plugin& mPlugin;
  Float64 mRate = 48000;
  UInt32 mMaxFrames = 4096;
  UInt32 mChannels = 2;
  LilvInstance* mInstance = nullptr;
  Lv2Ports mPorts;
  Lv2Worker mWorker;
  Lv2UiExchange mExchange;
  Lv2Cycle mCycle;
  Lv2Features mFeatures;
  Lv2StateKeeper mState;
};

}  // namespace lv2bridge
