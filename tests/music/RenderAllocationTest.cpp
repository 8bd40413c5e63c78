// The player's render side allocates nothing: every operator new between two notifies that
// bracket the player's own is counted while it plays, seeks, stops and is re-routed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "music/PlayerFixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MUSIC_COUNTS_ALLOCATIONS 0  // the sanitizers own operator new
#else
#define MUSIC_COUNTS_ALLOCATIONS 1
#endif

namespace {

thread_local bool tWatching = false;
std::atomic<int> gRenderAllocations{0};

}  // namespace

#if MUSIC_COUNTS_ALLOCATIONS

// Replacement operators pair malloc with free on purpose; GCC cannot see that they are replacements.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (tWatching) gRenderAllocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

using namespace musictest;

namespace {

OSStatus BeginWatching(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
                       AudioBufferList*) {
  if (*flags & kAudioUnitRenderAction_PreRender) tWatching = true;
  return noErr;
}
OSStatus EndWatching(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
                     AudioBufferList*) {
  if (*flags & kAudioUnitRenderAction_PreRender) tWatching = false;
  return noErr;
}

class RenderAllocationTest : public PlayerFixture {};

TEST_F(RenderAllocationTest, PlayingAllocatesNothingOnTheRenderThread) {
  if (!MUSIC_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under a sanitizer";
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
  tWatching = false;
  EXPECT_GT(Recorded(instrument).size(), 300u);
  EXPECT_EQ(gRenderAllocations.load(), 0);
  AUGraphRemoveRenderNotify(graph, &BeginWatching, nullptr);
  AUGraphRemoveRenderNotify(graph, &EndWatching, nullptr);
}

}  // namespace
