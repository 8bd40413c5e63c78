// What the host costs per render cycle: a test device pulls the graph (output unit and a silent
// instrument) on this thread. The instrument alone, rendered directly, is the baseline; the
// difference is the toolbox's share. Budget: the cycle's duration at 48 kHz.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolbox/AUGraph.h"
#include "toolbox/AudioHardware.h"
#include "SilentUnit.h"

namespace {

struct Host {
  AUGraph graph = nullptr;
  AudioUnit instrument = nullptr;
  AudioDeviceID device = 0;
  Host() {
    setenv("KORVANI_AUDIO_BACKENDS", "test", 1);
    setenv("KORVANI_TEST_AUDIO_DEVICES", R"([{"name": "Bench", "outputs": [2], "buffer": 1024}])", 1);
    TBResetAudioHardware();
    silentunit::Register();
    device = TBFindAudioDeviceNamed("Bench");
    ComponentDescription output{'auou', 'ahal', 'appl', 0, 0}, silent = silentunit::kDescription;
    AUNode outputNode, instrumentNode;
    NewAUGraph(&graph);
    AUGraphNewNode(graph, &output, 0, nullptr, &outputNode);
    AUGraphOpen(graph);
    AUGraphInitialize(graph);
    AUGraphNewNode(graph, &silent, 0, nullptr, &instrumentNode);
    AUGraphConnectNodeInput(graph, instrumentNode, 0, outputNode, 0);
    AUGraphGetNodeInfo(graph, instrumentNode, nullptr, nullptr, nullptr, &instrument);
    AUGraphStart(graph);
  }
};

Host& TheHost() {
  static Host host;
  return host;
}

void SetBudget(benchmark::State& state, UInt32 frames) {
  const double budgetNs = frames * 1e9 / 48000.0;
  state.counters["budget_ns"] = budgetNs;
  // Inverted rate: elapsed seconds / (iterations * budget / 100), the cycle's share in percent.
  state.counters["pct_of_budget"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * budgetNs * 1e-9 / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GraphCycle(benchmark::State& state) {
  Host& host = TheHost();
  const UInt32 frames = static_cast<UInt32>(state.range(0));
  std::vector<float> out(frames * 2);
  for (auto _ : state) {
    TBTestDeviceRender(host.device, frames, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  SetBudget(state, frames);
}

void BM_GraphCycleWithMIDI(benchmark::State& state) {
  Host& host = TheHost();
  const UInt32 frames = static_cast<UInt32>(state.range(0));
  std::vector<float> out(frames * 2);
  for (auto _ : state) {
    MusicDeviceMIDIEvent(host.instrument, 0x90, 60, 100, 7);
    MusicDeviceMIDIEvent(host.instrument, 0x80, 60, 0, 3);
    TBTestDeviceRender(host.device, frames, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  SetBudget(state, frames);
}

void BM_InstrumentAlone(benchmark::State& state) {
  const UInt32 frames = static_cast<UInt32>(state.range(0));
  std::vector<float> left(frames), right(frames);
  struct {
    UInt32 n;
    AudioBuffer b[2];
  } list{2, {{1, frames * 4, left.data()}, {1, frames * 4, right.data()}}};
  AudioUnitRenderActionFlags flags = 0;
  for (auto _ : state) {
    silentunit::Render(nullptr, &flags, nullptr, 0, frames, reinterpret_cast<AudioBufferList*>(&list), nullptr, 0);
    benchmark::DoNotOptimize(left.data());
  }
  SetBudget(state, frames);
}

// The installed instrument itself, silent (no note playing), rendered directly: what it adds to
// the idle cost of the program. Skipped when it is not on the component search path.
void BM_InstalledInstrumentSilent(benchmark::State& state) {
  TheHost();
  ComponentDescription d{'aumu', 'Kwvp', 'Kwv0', 0, 0};
  Component c = FindNextComponent(nullptr, &d);
  AudioUnit unit = nullptr;
  if (!c || OpenAComponent(c, &unit) != noErr || AudioUnitInitialize(unit) != noErr) {
    state.SkipWithError("the instrument 'aumu'/'Kwvp'/'Kwv0' is not installed (set KORVANI_COMPONENT_PATH)");
    return;
  }
  const UInt32 frames = static_cast<UInt32>(state.range(0));
  std::vector<float> left(frames), right(frames);
  struct {
    UInt32 n;
    AudioBuffer b[2];
  } list{2, {{1, frames * 4, left.data()}, {1, frames * 4, right.data()}}};
  AudioTimeStamp ts{};
  for (auto _ : state) {
    AudioUnitRenderActionFlags flags = 0;
    AudioUnitRender(unit, &flags, &ts, 0, frames, reinterpret_cast<AudioBufferList*>(&list));
    ts.mSampleTime += frames;
    benchmark::DoNotOptimize(left.data());
  }
  SetBudget(state, frames);
  CloseComponent(unit);
}

BENCHMARK(BM_GraphCycle)->Arg(32)->Arg(128)->Arg(1024);
BENCHMARK(BM_InstalledInstrumentSilent)->Arg(32)->Arg(128)->Arg(1024);
BENCHMARK(BM_GraphCycleWithMIDI)->Arg(32)->Arg(128)->Arg(1024);
BENCHMARK(BM_InstrumentAlone)->Arg(32)->Arg(128)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
