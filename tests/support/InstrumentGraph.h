// Shared pieces of the audio tests: the in-process test instrument, test devices declared
// through the environment, and a graph holding the output unit and the instrument.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestInstrument.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "toolbox/AUGraph.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/testing/TestingAudio.h"

namespace audiotest {

constexpr ComponentDescription kTestInstrument{'aumu', 'Ktst', 'Kwv0', 0, 0};
constexpr ComponentDescription kOutputUnit{'auou', 'ahal', 'appl', 0, 0};


// Registers the in-process test instrument once per process.
void RegisterTestInstrument();

// The event log of a test instrument.
std::vector<testinstrument::LoggedEvent> EventLog(AudioUnit unit);

// Test devices only (no JACK, ALSA or null output), declared for the life of the object.
class TestDevices {
 public:
  explicit TestDevices(const std::string& json);
  ~TestDevices();
  AudioDeviceID Find(const char* name) const { return TBFindAudioDeviceNamed(name); }

 private:
  testsupport::ScopedEnv mBackends;
  testsupport::ScopedEnv mDevices;
};

// A started graph: output unit <- test instrument, on the default device of the moment.
struct InstrumentGraph {
  AUGraph graph = nullptr;
  AUNode outputNode = 0;
  AUNode instrumentNode = 0;
  AudioUnit output = nullptr;
  AudioUnit instrument = nullptr;
  InstrumentGraph();  // open and initialised, not started
  ~InstrumentGraph();
  void ReplaceInstrument();
};

}  // namespace audiotest
