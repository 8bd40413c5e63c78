// A graph of the output unit fed by the in-process test instrument, on the default device of
// the moment: what the audio suites render through.
#pragma once

#include "support/InstrumentProbe.h"
#include "toolbox/AUGraph.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/testing/TestingAudio.h"

namespace testsupport {

constexpr ComponentDescription kOutputUnit{'auou', 'ahal', 'appl', 0, 0};

struct InstrumentGraph {
  AUGraph graph = nullptr;
  AUNode outputNode = 0;
  AUNode instrumentNode = 0;
  AudioUnit output = nullptr;
  AudioUnit instrument = nullptr;
  InstrumentGraph();  // open and initialised, not started
  ~InstrumentGraph();
  InstrumentGraph(const InstrumentGraph&) = delete;
  InstrumentGraph& operator=(const InstrumentGraph&) = delete;
  // Removes (and so closes) the instrument's node and connects a new instrument in its place.
  void ReplaceInstrument();
};

}  // namespace testsupport
