// The toolbox's host layer alone on the default output device (JACK when reachable): the graph,
// the output unit and an instrument that writes silence, running until it is sent SIGTERM. The
// idle script measures it beside jack_midisine and korvani to tell the host's share apart.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "toolbox/AUGraph.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/ComponentPlugin.h"
#include "toolbox/testing/TestingAudio.h"

namespace {

volatile sig_atomic_t gStop = 0;
void* Open(ComponentInstance) { return reinterpret_cast<void*>(1); }
void Close(void*) {}
OSStatus MidiEvent(void*, UInt32, UInt32, UInt32, UInt32) { return noErr; }
OSStatus Render(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                AudioBufferList* data) {
  for (UInt32 b = 0; b < data->mNumberBuffers; ++b) memset(data->mBuffers[b].mData, 0, frames * sizeof(float));
  return noErr;
}
const KvAudioUnitInterface kSilent = {sizeof(KvAudioUnitInterface), nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, &Render, nullptr, &MidiEvent};
const KvComponentEntry kEntries[] = {
    {'aumu', 'Ksil', 'Kwv0', 0, "Silent", kKvAudioUnitInterface, &kSilent, &Open, &Close}};
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};

}  // namespace

int main() {
  signal(SIGTERM, [](int) { gStop = 1; });
  signal(SIGINT, [](int) { gStop = 1; });
  TBRegisterComponentList(&kList);
  ComponentDescription output{'auou', 'ahal', 'appl', 0, 0}, silent{'aumu', 'Ksil', 'Kwv0', 0, 0};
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
  while (!gStop) pause();
  AUGraphStop(graph);
  DisposeAUGraph(graph);
  return 0;
}
