// LV2 instruments for the tests that go wrong as careless plug-ins do, in a bundle the tests
// write: "Korvani Abort" ends the process as it is created, "Korvani Hang" never returns from
// its run; and "Korvani Many Ports", which plays silence with as many control ports as its
// bundle gives it.
#include <lv2/core/lv2.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

struct Plugin {
  float* out = nullptr;
};

LV2_Handle InstantiateAndAbort(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) { std::abort(); }

LV2_Handle Instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) { return new Plugin; }

void Connect(LV2_Handle handle, uint32_t port, void* data) {
  if (port == 1) static_cast<Plugin*>(handle)->out = static_cast<float*>(data);
}

void RunSilence(LV2_Handle handle, uint32_t frames) {
  if (float* out = static_cast<Plugin*>(handle)->out) std::memset(out, 0, frames * sizeof(float));
}

void RunForever(LV2_Handle, uint32_t) {
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void Cleanup(LV2_Handle handle) { delete static_cast<Plugin*>(handle); }

const LV2_Descriptor kAbort = {
    "urn:korvani:test:abort", InstantiateAndAbort, Connect, nullptr, RunForever, nullptr, Cleanup, nullptr};
const LV2_Descriptor kHang = {
    "urn:korvani:test:hang", Instantiate, Connect, nullptr, RunForever, nullptr, Cleanup, nullptr};

const LV2_Descriptor kMany = {
    "urn:korvani:test:many", Instantiate, Connect, nullptr, RunSilence, nullptr, Cleanup, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kAbort : index == 1 ? &kHang : index == 2 ? &kMany : nullptr;
}
