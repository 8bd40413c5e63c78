// What a plug-in's ports are, read once from its data: the control inputs as parameters (with
// their port groups as clumps), the audio, CV and atom ports, the latency output and the
// writable parameters that take a file.
#pragma once

#include <lilv/lilv.h>

#include <string>
#include <utility>
#include <vector>

#include "toolbox/AudioUnit.h"

namespace lv2bridge {

struct ControlInput {
  uint32_t index;
  std::string symbol, name;
  float minimum, maximum, defaultValue;
  bool toggled, integer, enumeration, logarithmic;
  AudioUnitParameterUnit unit;
  std::vector<std::pair<float, std::string>> scalePoints;
  UInt32 clump;  // its port group, 1-based into the unit's clumps; 0 for none
};

struct AtomPort {
  uint32_t port;
  bool input;
  uint32_t capacity;  // bytes
};

class Lv2Ports {
 public:
  explicit Lv2Ports(const LilvPlugin* plugin);

  uint32_t count() const { return mCount; }
  const std::vector<ControlInput>& controls() const { return mControls; }
  // The control input at this port index, null for any other port.
  const ControlInput* Control(uint32_t index) const;
  // The control inputs' port groups by name, in port order.
  const std::vector<std::string>& clumps() const { return mClumps; }
  const std::vector<uint32_t>& audioInputs() const { return mAudioInputs; }
  const std::vector<uint32_t>& audioOutputs() const { return mAudioOutputs; }
  // The audio outputs' names (lv2:name, else the symbol), in the order of audioOutputs().
  const std::vector<std::string>& audioOutputNames() const { return mAudioOutputNames; }
  const std::vector<uint32_t>& cvPorts() const { return mCvPorts; }
  const std::vector<AtomPort>& atoms() const { return mAtoms; }
  int midiAtom() const { return mMidiAtom; }    // into atoms(): the input that takes MIDI, -1 for none
  int patchAtom() const { return mPatchAtom; }  // into atoms(): the input that takes patch messages
  // The atom input that messages from outside go to: the patch input, else the MIDI input; -1 for none.
  int messageAtom() const { return mPatchAtom >= 0 ? mPatchAtom : mMidiAtom; }
  int timeAtom() const { return mTimeAtom; }  // into atoms(): the input that takes time:Position, -1 for none
  int latencyPort() const { return mLatencyPort; }
  // The largest atom buffer (the sequence size option).
  int32_t sequenceSize() const { return mSequenceSize; }
  uint32_t largestAtomOutput() const;
  const std::vector<std::string>& pathParameters() const { return mPathParameters; }

 private:
  void Describe(uint32_t index);
  void DescribeAudioOutput(uint32_t index, const LilvPort* port);
  void DescribeAtom(uint32_t index, const LilvPort* port, bool input);
  void DescribeControl(uint32_t index, const LilvPort* port, bool input);
  void DescribePathParameters();
  UInt32 ClumpOf(const LilvPort* port);

  const LilvPlugin* mPlugin;
  uint32_t mCount = 0;
  std::vector<ControlInput> mControls;
  std::vector<std::string> mClumps;
  std::vector<uint32_t> mAudioInputs, mAudioOutputs, mCvPorts;
  std::vector<std::string> mAudioOutputNames;
  std::vector<AtomPort> mAtoms;
  int mMidiAtom = -1;
  int mPatchAtom = -1;
  int mTimeAtom = -1;
  int mLatencyPort = -1;
  int32_t mSequenceSize = 0;
  std::vector<std::string> mPathParameters;
};

}  // namespace lv2bridge
