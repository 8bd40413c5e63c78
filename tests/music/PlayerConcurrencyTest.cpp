// The player driven from the main thread while another thread renders the graph without
// pause: start, stop, seek, re-route, and sequences replaced and disposed under it. Run under
// ThreadSanitizer too. Afterwards every note the instrument was given has been ended.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "music/PlayerFixture.h"

using namespace musictest;

namespace {

Bytes DenseNotes(int count) {
  TrackWriter t;
  for (int i = 0; i < count; ++i) {
    const auto channel = static_cast<uint8_t>(i % 4);
    const auto key = static_cast<uint8_t>(30 + (i * 11) % 70);
    t.Event(i == 0 ? 0 : 3, {static_cast<uint8_t>(0x90 | channel), key, 100});
    t.Event(9, {static_cast<uint8_t>(0x80 | channel), key, 0});
  }
  return Smf(0, 96, {t.End()});
}

class PlayerConcurrencyTest : public PlayerFixture {};

TEST_F(PlayerConcurrencyTest, CommandsFromTheMainThreadWhileTheGraphRenders) {
  auto sequence = std::make_unique<Sequence>();
  ASSERT_EQ(sequence->Load(DenseNotes(3000)), noErr);
  Route(*sequence, instrumentNode);
  ASSERT_EQ(MusicPlayerSetSequence(player, *sequence), noErr);

  std::atomic<bool> done{false};
  std::thread renderer([&] {
    std::vector<float> out(64 * 2);
    while (!done.load()) TBTestDeviceRender(device, 64, out.data());
  });
  for (int i = 0; i < 600; ++i) {
    switch (i % 6) {
      case 0:
        EXPECT_EQ(MusicPlayerStart(player), noErr);
        break;
      case 1:
        EXPECT_EQ(MusicPlayerSetTime(player, (i % 17) * 0.5), noErr);
        break;
      case 2:
        Route(*sequence, instrumentNode);
        break;
      case 3: {
        Boolean playing = 0;
        MusicTimeStamp now = 0;
        EXPECT_EQ(MusicPlayerIsPlaying(player, &playing), noErr);
        EXPECT_EQ(MusicPlayerGetTime(player, &now), noErr);
        break;
      }
      case 4:
        if (i % 4 == 0) {
          EXPECT_EQ(MusicPlayerStop(player), noErr);
        }
        break;
      case 5:
        if (i % 60 == 5) {
          // A new file replaces the playing one; the old sequence goes while the graph renders.
          auto next = std::make_unique<Sequence>();
          EXPECT_EQ(next->Load(DenseNotes(500 + i)), noErr);
          Route(*next, instrumentNode);
          if (i % 120 == 5) {
            sequence.reset();  // disposed while the player holds it
            EXPECT_EQ(MusicPlayerStart(player), kAudioToolboxErr_NoSequence);
          }
          EXPECT_EQ(MusicPlayerSetSequence(player, *next), noErr);
          EXPECT_EQ(MusicPlayerStart(player), noErr);
          sequence = std::move(next);
        }
        break;
    }
    std::this_thread::yield();
  }
  EXPECT_EQ(MusicPlayerStop(player), noErr);
  done.store(true);
  renderer.join();
  Render(2);

  std::map<std::pair<int, int>, int> sounding;
  size_t ons = 0;
  for (const auto& m : ReceivedMessages(instrument)) {
    const auto key = std::make_pair(m.status & 0x0F, int{m.data1});
    if ((m.status & 0xF0) == 0x90) {
      ++sounding[key];
      ++ons;
    } else if ((m.status & 0xF0) == 0x80) {
      --sounding[key];
    }
  }
  EXPECT_GT(ons, 0u);
  for (const auto& [key, count] : sounding) {
    EXPECT_EQ(count, 0) << "channel " << key.first << " key " << key.second << " left sounding";
  }
}

}  // namespace
