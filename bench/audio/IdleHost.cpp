// The toolbox's host layer alone on the default output device (JACK when reachable): the graph,
// the output unit and an instrument that writes silence, running until it is sent SIGTERM. The
// idle script measures it beside jack_midisine and korvani to tell the host's share apart.
// With a file name as its argument it records the output into that file all the while, for the
// recording's cost (recording-cost.sh).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "toolbox/AUGraph.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/AudioRecording.h"
#include "SilentUnit.h"

namespace {

volatile sig_atomic_t gStop = 0;

}  // namespace

int main(int argc, char** argv) {
  signal(SIGTERM, [](int) { gStop = 1; });
  signal(SIGINT, [](int) { gStop = 1; });
  silentunit::Register();
  ComponentDescription output{'auou', 'ahal', 'appl', 0, 0}, silent = silentunit::kDescription;
  AUGraph graph;
  AUNode outputNode, instrumentNode;
  OSStatus status = NewAUGraph(&graph);
  if (!status) status = AUGraphNewNode(graph, &output, 0, nullptr, &outputNode);
  if (!status) status = AUGraphOpen(graph);
  if (!status) status = AUGraphInitialize(graph);
  if (!status) status = AUGraphNewNode(graph, &silent, 0, nullptr, &instrumentNode);
  if (!status) status = AUGraphConnectNodeInput(graph, instrumentNode, 0, outputNode, 0);
  if (!status) status = AUGraphStart(graph);
  if (status) {
    fprintf(stderr, "idle_host: the graph did not start (%d)\n", static_cast<int>(status));
    return 1;
  }
  if (argc > 1) {
    AudioUnit outputUnit = nullptr;
    AUGraphGetNodeInfo(graph, outputNode, nullptr, nullptr, nullptr, &outputUnit);
    if (TBOutputUnitStartRecording(outputUnit, argv[1], 0) != noErr) {
      TBRecordingState state{};
      TBOutputUnitGetRecordingState(outputUnit, &state);
      fprintf(stderr, "idle_host: %s\n", state.message);
      return 1;
    }
  }
  while (!gStop) pause();
  AUGraphStop(graph);
  DisposeAUGraph(graph);
  return 0;
}
