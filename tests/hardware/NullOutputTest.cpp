// The Null Output is always listed and paces its cycles in real time: it never runs ahead of
// the clock, so a program on a machine without sound behaves as it would with sound.
#include <gtest/gtest.h>

#include <chrono>

#include "support/InstrumentGraph.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

TEST(NullOutputTest, IsTheFallbackAndKeepsRealTime) {
  testsupport::ScopedEnv backends("KORVANI_AUDIO_BACKENDS", "null");
  TBResetAudioHardware();
  const AudioDeviceID null = TBFindAudioDeviceNamed("Null Output");
  ASSERT_NE(null, kAudioDeviceUnknown);
  AudioDeviceID fallback = 0;
  UInt32 size = sizeof fallback;
  ASSERT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &fallback), noErr);
  EXPECT_EQ(fallback, null);
  const UInt32 frames = 480;  // 10 ms cycles
  ASSERT_EQ(
      AudioDeviceSetProperty(null, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames),
      noErr);

  testsupport::InstrumentGraph g;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(AUGraphStart(g.graph), noErr);
  testsupport::WaitFor([&] { return testsupport::RenderCount(g.instrument) >= 10; }, 5);
  const UInt32 renders = testsupport::RenderCount(g.instrument);
  const double elapsedCycles = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 100;
  ASSERT_EQ(AUGraphStop(g.graph), noErr);
  EXPECT_GE(renders, 10u);
  // Real time allows one cycle per 10 ms (plus the first, rendered at once).
  EXPECT_LE(renders, elapsedCycles + 2) << "the Null Output ran ahead of the clock";
  TBResetAudioHardware();
}

}  // namespace
