#include "AudioTestSupport.h"

namespace audiotest {

void RegisterTestInstrument() {
  static const KvComponentEntry entries[] = {
      {'aumu', 'Ktst', 'Kwv0', 0, "In-process Test Instrument", kKvAudioUnitInterface, &testinstrument::kInterface,
       &testinstrument::Open, &testinstrument::Close},
  };
  static const KvComponentList list = {KORVANI_COMPONENT_ABI_VERSION, 1, entries};
  static bool registered = false;
  if (!registered) TBRegisterComponentList(&list);
  registered = true;
}

std::vector<testinstrument::LoggedEvent> EventLog(AudioUnit unit) {
  UInt32 size = 0;
  Boolean writable;
  std::vector<testinstrument::LoggedEvent> log;
  if (AudioUnitGetPropertyInfo(unit, testinstrument::kTestEventLog, 0, 0, &size, &writable) != noErr) return log;
  log.resize(size / sizeof(testinstrument::LoggedEvent) + 1);
  size = static_cast<UInt32>(log.size() * sizeof(testinstrument::LoggedEvent));
  if (AudioUnitGetProperty(unit, testinstrument::kTestEventLog, 0, 0, log.data(), &size) != noErr) return {};
  log.resize(size / sizeof(testinstrument::LoggedEvent));
  return log;
}

TestDevices::TestDevices(const std::string& json)
    : mBackends("KORVANI_AUDIO_BACKENDS", "test"), mDevices("KORVANI_TEST_AUDIO_DEVICES", json.c_str()) {
  TBResetAudioHardware();
}

TestDevices::~TestDevices() = default;

InstrumentGraph::InstrumentGraph() {
  RegisterTestInstrument();
  EXPECT_EQ(NewAUGraph(&graph), noErr);
  EXPECT_EQ(AUGraphNewNode(graph, &kOutputUnit, 0, nullptr, &outputNode), noErr);
  EXPECT_EQ(AUGraphOpen(graph), noErr);
  EXPECT_EQ(AUGraphInitialize(graph), noErr);
  EXPECT_EQ(AUGraphGetNodeInfo(graph, outputNode, nullptr, nullptr, nullptr, &output), noErr);
  ReplaceInstrument();
}

void InstrumentGraph::ReplaceInstrument() {
  if (instrumentNode) {
    EXPECT_EQ(AUGraphRemoveNode(graph, instrumentNode), noErr);
  }
  EXPECT_EQ(AUGraphNewNode(graph, &kTestInstrument, 0, nullptr, &instrumentNode), noErr);
  EXPECT_EQ(AUGraphConnectNodeInput(graph, instrumentNode, 0, outputNode, 0), noErr);
  EXPECT_EQ(AUGraphGetNodeInfo(graph, instrumentNode, nullptr, nullptr, nullptr, &instrument), noErr);
}

InstrumentGraph::~InstrumentGraph() {
  if (graph) DisposeAUGraph(graph);
}

}  // namespace audiotest
