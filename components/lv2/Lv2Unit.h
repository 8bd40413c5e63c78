// One bridged LV2 plug-in as an audio unit: its control inputs as parameters, MIDI as an atom
// sequence with each message at its frame, the worker, state as class info, presets as factory
// presets, latency. Instantiated when the unit is initialised (the sample rate and block length
// are known then); what was set before is applied to the new instance.
#pragma once

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Lv2StateDictionary.h"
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

struct ControlInput {
  uint32_t index;
  std::string symbol, name;
  float minimum, maximum, defaultValue;
  bool toggled, integer, enumeration, logarithmic;
  AudioUnitParameterUnit unit;
  std::vector<std::pair<float, std::string>> scalePoints;
  UInt32 clump;  // its port group, 1-based into the unit's clumps; 0 for none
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

  // The folder of the files this plug-in's state saves: $XDG_DATA_HOME/korvani/lv2/<codes>.
  std::string StateFolder() const;
  // For the editor view: the instance (null before it is initialised), the control inputs.
  LilvInstance* instance() const { return mInstance; }
  const std::vector<ControlInput>& controls() const { return mControls; }
  uint32_t portCount() const { return static_cast<uint32_t>(mPortValues.size()); }
  // Main thread: an atom (a UI's patch message, say) for the plug-in's control input at the next
  // cycle; waits for the one handed over before to be taken.
  OSStatus SendAtom(const void* atom, uint32_t size);
  // Main thread, for a UI: while listening, the events the plug-in writes on its atom outputs
  // (patch messages on its notify port, say) are kept, each cycle's in order, until taken.
  // Kept in a ring the render fills without allocating or locking; when the ring is full an
  // event is dropped and counted.
  void ListenToAtomOutputs(bool listen);
  // Main thread: the next kept event (an atom, header and body) and the output port it came
  // from; false when none is left.
  bool TakeAtomOutput(uint32_t* port, std::vector<uint8_t>* atom);
  uint64_t droppedAtomOutputs() const { return mDroppedOutputs.load(std::memory_order_relaxed); }

 private:
  struct AtomBuffer {
    uint32_t port;
    bool input;
    std::vector<uint64_t> words;  // 64-bit aligned, as atoms are
    uint32_t capacity() const { return static_cast<uint32_t>(words.size() * sizeof(uint64_t)); }
  };
  void DescribePorts();
  UInt32 ClumpOf(const LilvPort* port);
  void BuildFeatures();
  const ControlInput* Control(AudioUnitParameterID id) const;
  // Keeps the render out while the plug-in is restored (a state or a preset): it plays silence meanwhile.
  void Suspend();
  void Resume();
  StateContent SaveState();
  OSStatus RestoreState(CFTypeRef state);
  void ApplyRestore(const StateReader& reader);
  void LoadPresets();
  OSStatus ChoosePreset(int number);
  OSStatus SendPath(const Lv2PathParameter& request);
  void AppendMidi(uint8_t* sequence, uint32_t capacity, uint32_t frame, const uint8_t* bytes, uint32_t size);
  void Silence(AudioBufferList* ioData, UInt32 frames);

  const Lv2Plugin& mPlugin;
  LilvInstance* mInstance = nullptr;
  Float64 mRate = 48000;
  UInt32 mMaxFrames = 4096;
  UInt32 mChannels = 2;

  std::vector<ControlInput> mControls;
  std::vector<std::string> mClumps;  // the control inputs' port groups by name, in port order
  std::vector<float> mPortValues;                    // the buffer of every control port, by index
  std::unique_ptr<std::atomic<float>[]> mRequested;  // control inputs as last set, by index
  std::vector<uint32_t> mAudioInputs, mAudioOutputs, mCvPorts;
  std::vector<AtomBuffer> mAtoms;
  int mMidiAtom = -1;   // into mAtoms: the input that takes MIDI
  int mPatchAtom = -1;  // into mAtoms: the input that takes patch messages
  int mLatencyPort = -1;
  std::atomic<float> mLatencyFrames{0};
  std::vector<float> mSilentInput, mScratch;
  std::vector<std::string> mPathParameters;

  // Features.
  LV2_URID mAtomInt, mAtomFloat, mAtomSequence, mAtomChunk, mMidiEvent, mAtomPath, mAtomURID, mAtomObject,
      mPatchSet, mPatchProperty, mPatchValue;
  Lv2Worker mWorker;
  LV2_Log_Log mLog;
  LV2_State_Map_Path mMapPath;
  LV2_State_Make_Path mMakePath;
  LV2_State_Free_Path mFreePath;
  int32_t mMinBlock = 1, mMaxBlock = 4096, mNominalBlock = 256, mSequenceSize = 0;
  float mRateOption = 48000;
  std::vector<LV2_Options_Option> mOptions;
  std::vector<LV2_Feature> mFeatureStore;
  std::vector<const LV2_Feature*> mFeatures;
  const LV2_State_Interface* mStateInterface = nullptr;

  // The render and the main thread meet here.
  std::atomic<bool> mSuspend{false};
  std::atomic<bool> mInRender{false};
  std::atomic<bool> mResetRequested{false};
  std::vector<uint8_t> mPatchMessage;  // written by the main thread while mPatchReady is false
  // The atom outputs' events on their way to a UI: {port, size} then the atom, per event.
  static constexpr size_t kOutputRing = 1 << 16;
  std::atomic<bool> mListening{false};
  boost::lockfree::spsc_queue<uint8_t> mOutputs{kOutputRing};
  std::vector<uint8_t> mOutputScratch;  // render: one event framed
  std::atomic<uint64_t> mDroppedOutputs{0};
  void KeepAtomOutputs();
  std::atomic<bool> mPatchReady{false};

  CFPropertyListRef mPendingState = nullptr;  // set before the instance exists
  std::vector<LilvNode*> mPresets;
  std::vector<std::string> mPresetNames;
  bool mPresetsLoaded = false;
  int mPreset = -1;
};

}  // namespace lv2bridge
