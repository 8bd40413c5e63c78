// The player's render side allocates nothing: every operator new between two notifies that
// bracket the player's own is counted while it plays, seeks, stops and is re-routed.
#include <gtest/gtest.h>

#include "music/PlayerFixture.h"
#include "support/AllocationCounter.h"

using namespace musictest;
using testsupport::AllocationCounter;

namespace {

OSStatus BeginWatching(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
                       AudioBufferList*) {
  if (*flags & kAudioUnitRenderAction_PreRender) AllocationCounter::WatchThisThread();
  return noErr;
}
OSStatus EndWatching(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
                     AudioBufferList*) {
  if (*flags & kAudioUnitRenderAction_PreRender) AllocationCounter::WatchThisThread(false);
  return noErr;
}

class RenderAllocationTest : public PlayerFixture {};

TEST_F(RenderAllocationTest, PlayingAllocatesNothingOnTheRenderThread) {
  TrackWriter t;
  for (int i = 0; i < 400; ++i) {
    t.Event(i == 0 ? 0 : 7, {static_cast<uint8_t>(0x90 | (i % 16)), static_cast<uint8_t>(i % 128), 100});
    t.Event(5, {static_cast<uint8_t>(0xB0 | (i % 16)), 1, static_cast<uint8_t>(i % 128)});
  }
  Sequence s;
  ASSERT_EQ(s.Load(Smf(0, 96, {t.End()})), noErr);  // notes without note-offs end with the track
  ASSERT_EQ(AUGraphAddRenderNotify(graph, &BeginWatching, nullptr), noErr);
  Route(s, instrumentNode);
  ASSERT_EQ(MusicPlayerSetSequence(player, s), noErr);
  ASSERT_EQ(AUGraphAddRenderNotify(graph, &EndWatching, nullptr), noErr);
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  Render(100);
  ASSERT_EQ(MusicPlayerSetTime(player, 2.0), noErr);
  Render(50);
  Route(s, instrumentNode);  // a new schedule handed over while playing
  Render(50);
  ASSERT_EQ(MusicPlayerStop(player), noErr);
  Render(5);
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  Render(2000);
  AllocationCounter::WatchThisThread(false);
  EXPECT_GT(ReceivedMessages(instrument).size(), 300u);
  EXPECT_EQ(AllocationCounter::Count(), 0);
  AUGraphRemoveRenderNotify(graph, &BeginWatching, nullptr);
  AUGraphRemoveRenderNotify(graph, &EndWatching, nullptr);
}

}  // namespace
