// The render path allocates nothing: operator new is counted on a thread while it pulls cycles
// through the device, the output unit, the graph and MIDI delivery (explicit offsets and
// messages placed by their packet's time).
#include <gtest/gtest.h>

#include <vector>

#include "clock/DeliveryContext.h"
#include "support/AllocationCounter.h"
#include "support/InstrumentGraph.h"
#include "support/TestDevices.h"
#include "toolbox/Clock.h"

namespace {

using testsupport::AllocationCounter;

TEST(RealTimeSafetyTest, RenderingACycleAllocatesNothing) {
  testsupport::TestDevices devices(R"([{"name": "Test A", "outputs": [2, 2]}])");
  const AudioDeviceID device = devices.Find("Test A");
  testsupport::InstrumentGraph g;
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
  AllocationCounter::Reset();
  AllocationCounter::WatchThisThread();
  // 8192 frames is longer than the agreed slice: rendered as two slices.
  for (UInt32 frames : {32u, 64u, 128u, 1024u, 8192u}) {
    MusicDeviceMIDIEvent(g.instrument, 0x90, 60, 100, frames / 2);
    MusicDeviceMIDIEvent(g.instrument, 0x80, 60, 0, 1);
    {
      // As the MIDI services deliver a packet on this thread: placed by its time.
      const tb::clock::ScopedPacketTime packet(mach_absolute_time());
      MusicDeviceMIDIEvent(g.instrument, 0xB0, 1, 64, 0);
    }
    AudioUnitSetParameter(g.instrument, 0, 0, 0, 0.5f, 0);
    ASSERT_EQ(TBTestDeviceRender(device, frames, out.data()), noErr);
  }
  AllocationCounter::WatchThisThread(false);
  EXPECT_EQ(AllocationCounter::Count(), 0);
  // The events and the parameter took effect; an offset past the first slice is clamped to its end.
  EXPECT_EQ(out[4000 * 4], 90.0f / 128 * 0.5f);
  EXPECT_EQ(out[4095 * 4], 100.0f / 128 * 0.5f);
}

}  // namespace
