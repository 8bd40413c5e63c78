// Render cost of the synthesizer engine: nanoseconds per sample per voice and the share of
// one core at 48 kHz, for 1, 16 and 64 sounding voices of the default patch. Both counters are
// inverted rates, which Google Benchmark prints with an "s" suffix: read ns_per_sample_voice=18s
// as 18 ns, and core_percent_48k=5.6s as 5.6 %.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/SynthEngine.h"

namespace {

void BM_Render(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  constexpr uint32_t kFrames = 128;
  constexpr double kRate = 48000;
  polysynth::SynthEngine engine(kRate);
  engine.SetParameter(polysynth::kVoices, 64);
  for (int i = 0; i < voices; ++i) engine.HandleMidi(0x90, static_cast<uint8_t>(30 + i), 100);
  std::vector<float> left(kFrames), right(kFrames);
  for (int i = 0; i < 200; ++i) engine.Render(left.data(), right.data(), kFrames);  // past the attack
  if (engine.SoundingVoices() != voices) state.SkipWithError("not every voice sounds");
  for (auto _ : state) {
    engine.Render(left.data(), right.data(), kFrames);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  const double samples = static_cast<double>(state.iterations()) * kFrames;
  state.counters["ns_per_sample_voice"] =
      benchmark::Counter(samples * voices * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Inverted rates: elapsed time divided by the value. Seconds of CPU per second of audio, in
  // per cent of one core.
  state.counters["core_percent_48k"] =
      benchmark::Counter(samples / kRate / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Render)->Arg(1)->Arg(8)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
