// What the LV2 cases share: the bridged instruments found by name, a unit opened and
// initialised as a graph would, and rendering it offline with notes at chosen frames.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolbox/AudioUnit.h"
#include "toolbox/Components.h"

namespace lv2test {

constexpr double kRate = 48000;
constexpr UInt32 kBlock = 256;

// The identity of the instrument component with this name; type 0 when none is listed.
ComponentDescription FindInstrument(const std::string& name);
// Every listed instrument's name, in the registry's order.
std::vector<std::string> InstrumentNames();

// A unit opened at 48 kHz, stereo, initialised; closed with the object.
class Unit {
 public:
  explicit Unit(const ComponentDescription& description, bool initialize = true);
  ~Unit();
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;
  AudioUnit get() const { return mUnit; }
  explicit operator bool() const { return mUnit != nullptr; }
  // Renders one block into the unit's own buffers (allocates nothing); its status.
  OSStatus RenderBlock();
  // Renders frames (in blocks of kBlock) and returns the left channel.
  std::vector<float> Render(size_t frames);
  // Note on at the start of the next render, off after onFrames, then frames in all.
  std::vector<float> PlayNote(UInt8 note, UInt8 velocity, size_t onFrames, size_t frames);

 private:
  AudioUnit mUnit = nullptr;
  double mSampleTime = 0;
  float mLeft[kBlock] = {}, mRight[kBlock] = {};
};

// The names and ranges of the unit's parameters.
struct Parameter {
  AudioUnitParameterID id;
  AudioUnitParameterInfo info;
  std::string name;
};
std::vector<Parameter> Parameters(AudioUnit unit);
// Writes the bundle of the test instrument "Korvani Echo" (LV2_ECHO_PLUGIN: it writes its MIDI
// input on its notify output, port 1) into the folder; with a UI's URI, that X11 UI is its own.
// With timePosition its input takes time:Position too, which it writes on its output as well.
void WriteEchoBundle(const std::string& folder, const std::string& uiUri, bool timePosition = false);

// Writes the bundle of the faulty test instruments (LV2_FAULTY_PLUGIN) into the folder:
// "Korvani Abort" aborts in its instantiate, "Korvani Hang" never returns from its run.
void WriteFaultyBundle(const std::string& folder);
// Writes the bundle of "Korvani Many Ports" (LV2_FAULTY_PLUGIN) with this many control inputs.
void WriteManyPortsBundle(const std::string& folder, int ports);

const Parameter* ParameterNamed(const std::vector<Parameter>& parameters, const std::string& name);

}  // namespace lv2test
