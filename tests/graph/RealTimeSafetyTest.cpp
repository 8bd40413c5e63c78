// The render path allocates nothing: operator new is counted on a thread while it pulls cycles
// through the device, the output unit, the graph and MIDI delivery.
#include <gtest/gtest.h>

#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "AudioTestSupport.h"

namespace {
thread_local bool tCounting = false;
std::atomic<int> gAllocations{0};
}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_SANITIZED 1  // the sanitizers replace operator new themselves
#else
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (tCounting) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    void* frames[32];
    backtrace_symbols_fd(frames, backtrace(frames, 32), 2);  // where it happened, without allocating
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

TEST(RealTimeSafety, RenderingACycleAllocatesNothing) {
#ifdef KV_SANITIZED
  GTEST_SKIP() << "allocation counting needs the plain operator new";
#endif
  audiotest::TestDevices devices(R"([{"name": "Test A", "outputs": [2, 2]}])");
  const AudioDeviceID device = devices.Find("Test A");
  audiotest::InstrumentGraph g;
  struct Notify {
    static OSStatus Call(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
                         AudioBufferList*) {
      if (*flags & kAudioUnitRenderAction_PreRender)
        MusicDeviceMIDIEvent(static_cast<AudioUnit>(refCon), 0x90, 64, 90, 3);
      return noErr;
    }
  };
  ASSERT_EQ(AUGraphAddRenderNotify(g.graph, &Notify::Call, g.instrument), noErr);
  ASSERT_EQ(AUGraphStart(g.graph), noErr);
  std::vector<float> out(8192 * 4);
  TBTestDeviceRender(device, 64, out.data());  // the first cycle may warm caches, never allocate
  gAllocations = 0;
  tCounting = true;
  // 8192 frames is longer than the agreed slice: rendered as two slices.
  for (UInt32 frames : {32u, 64u, 128u, 1024u, 8192u}) {
    MusicDeviceMIDIEvent(g.instrument, 0x90, 60, 100, frames / 2);
    MusicDeviceMIDIEvent(g.instrument, 0x80, 60, 0, 1);
    AudioUnitSetParameter(g.instrument, 0, 0, 0, 0.5f, 0);
    ASSERT_EQ(TBTestDeviceRender(device, frames, out.data()), noErr);
  }
  tCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  // The events and the parameter took effect; an offset past the first slice is clamped to its end.
  EXPECT_EQ(out[4000 * 4], 90.0f / 128 * 0.5f);
  EXPECT_EQ(out[4095 * 4], 100.0f / 128 * 0.5f);
}

}  // namespace
