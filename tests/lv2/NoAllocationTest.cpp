// The render path of a bridged plug-in allocates nothing: every operator new on the rendering
// thread is counted while notes, parameter changes and the worker's responses go through it.
#include <gtest/gtest.h>

#include "Lv2Fixture.h"
#include "support/AllocationCounter.h"

namespace {

using testsupport::AllocationCounter;

class NoAllocationTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NoAllocationTest, RenderingNotesAndParameterChanges) {
  AllocationCounter::WatchNoThread();
  lv2test::Unit unit(lv2test::FindInstrument(GetParam()));
  ASSERT_TRUE(unit);
  const auto parameters = lv2test::Parameters(unit.get());
  ASSERT_FALSE(parameters.empty());
  unit.Render(4 * lv2test::kBlock);  // the plug-in's own first-cycle work
  AllocationCounter::Reset();
  AllocationCounter::WatchThisThread();
  for (int cycle = 0; cycle < 400; ++cycle) {
    const UInt8 note = static_cast<UInt8>(36 + cycle % 48);
    MusicDeviceMIDIEvent(unit.get(), 0x90, note, 100, 0);
    MusicDeviceMIDIEvent(unit.get(), 0xB0, 1, static_cast<UInt32>(cycle % 128), 0);
    if (cycle > 0) MusicDeviceMIDIEvent(unit.get(), 0x80, static_cast<UInt32>(36 + (cycle - 1) % 48), 0, 0);
    const auto& p = parameters[cycle % parameters.size()];
    AudioUnitSetParameter(unit.get(), p.id, kAudioUnitScope_Global, 0, p.info.defaultValue, 0);
    if (cycle == 200) AudioUnitReset(unit.get(), kAudioUnitScope_Global, 0);
    AudioUnitRender(unit.get(), nullptr, nullptr, 0, 0, nullptr);  // refused, and allocation-free too
    EXPECT_EQ(unit.RenderBlock(), noErr);
  }
  AllocationCounter::WatchThisThread(false);
  EXPECT_EQ(AllocationCounter::Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(BridgedPlugIns, NoAllocationTest, ::testing::Values("MDA JX10", "MDA Piano", "samplv1"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, ' ');
                           return name;
                         });

}  // namespace
