// An instrument's state of n parameters read from its JSON text, as a start reads the state
// file, and compared with itself, as the sound keeper does four times a second; and a dictionary
// of n keys built key by key, as an instrument builds its class info.
#include <benchmark/benchmark.h>

#include <string>

#include "toolbox/CoreFoundation.h"
#include "toolbox/PropertyList.h"

namespace {

std::string StateText(int64_t keys) {
  std::string text = "{\"format\": \"korvani-state\", \"version\": 1, \"state\": {";
  for (int64_t i = 0; i < keys; ++i) text += (i ? ", \"p" : "\"p") + std::to_string(i) + "\": 0.5";
  return text + "}}";
}

void ReadState(benchmark::State& state) {
  const std::string text = StateText(state.range(0));
  for (auto _ : state) {
    CFPropertyListRef list = TBPropertyListCreateWithJSONData(reinterpret_cast<const UInt8*>(text.data()),
                                                              static_cast<CFIndex>(text.size()), nullptr);
    benchmark::DoNotOptimize(list);
    if (list != nullptr) CFRelease(list);
  }
  state.SetComplexityN(state.range(0));
}

void CompareState(benchmark::State& state) {
  const std::string text = StateText(state.range(0));
  const auto* bytes = reinterpret_cast<const UInt8*>(text.data());
  CFPropertyListRef a = TBPropertyListCreateWithJSONData(bytes, static_cast<CFIndex>(text.size()), nullptr);
  CFPropertyListRef b = TBPropertyListCreateWithJSONData(bytes, static_cast<CFIndex>(text.size()), nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(CFEqual(a, b));
  CFRelease(a);
  CFRelease(b);
  state.SetComplexityN(state.range(0));
}

void BuildDictionary(benchmark::State& state) {
  std::vector<CFStringRef> keys;
  for (int64_t i = 0; i < state.range(0); ++i)
    keys.push_back(CFStringCreateWithCString(nullptr, ("p" + std::to_string(i)).c_str(), kCFStringEncodingUTF8));
  const Float32 half = 0.5f;
  CFNumberRef value = CFNumberCreate(nullptr, kCFNumberFloat32Type, &half);
  for (auto _ : state) {
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (CFStringRef key : keys) CFDictionarySetValue(d, key, value);
    CFRelease(d);
  }
  for (CFStringRef key : keys) CFRelease(key);
  CFRelease(value);
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(ReadState)->RangeMultiplier(10)->Range(10, 1000000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(CompareState)->RangeMultiplier(10)->Range(10, 1000000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BuildDictionary)->RangeMultiplier(10)->Range(10, 1000000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_MAIN();
