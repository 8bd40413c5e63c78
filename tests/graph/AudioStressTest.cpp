// MIDI from other threads while the instrument node is replaced hundreds of times and the
// render thread pulls cycles: no data race (run under ThreadSanitizer with the tsan preset), no
// crash, and no event reaches a unit after it has left the graph.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/InstrumentGraph.h"
#include "support/TestDevices.h"

namespace {

TEST(AudioStressTest, MIDIWhileTheInstrumentIsReplaced) {
  testsupport::TestDevices devices(R"([{"name": "Test A", "outputs": [2], "buffer": 64}])");
  const AudioDeviceID device = devices.Find("Test A");
  testsupport::InstrumentGraph g;
  ASSERT_EQ(AUGraphStart(g.graph), noErr);

  // The handle the MIDI threads send to, handed over without a lock as the host does.
  std::atomic<AudioUnit> current{g.instrument};
  std::atomic<bool> done{false};
  std::atomic<long> accepted{0}, refused{0}, other{0};
  auto sender = [&] {
    while (!done.load(std::memory_order_relaxed)) {
      const OSStatus s = MusicDeviceMIDIEvent(current.load(std::memory_order_acquire), 0x90, 60, 100, 0);
      if (s == noErr)
        accepted.fetch_add(1, std::memory_order_relaxed);
      else if (s == badComponentInstance)
        refused.fetch_add(1, std::memory_order_relaxed);
      else if (s != kAudioUnitErr_CannotDoInCurrentContext)
        other.fetch_add(1, std::memory_order_relaxed);
      AudioUnitParameterValue v;
      AudioUnitGetParameter(current.load(std::memory_order_acquire), 0, 0, 0, &v);
    }
  };
  std::thread audio([&] {
    std::vector<float> out(128);
    while (!done.load(std::memory_order_relaxed)) TBTestDeviceRender(device, 64, out.data());
  });
  std::thread midi1(sender), midi2(sender);

  for (int round = 0; round < 300; ++round) {
    AudioUnit old = g.instrument;
    g.ReplaceInstrument();  // removes (and closes) the old node, adds a new one
    current.store(g.instrument, std::memory_order_release);
    // Once removed, the old handle is refused: nothing can reach the closed unit.
    ASSERT_EQ(MusicDeviceMIDIEvent(old, 0x80, 60, 0, 0), badComponentInstance) << round;
  }
  done.store(true);
  midi1.join();
  midi2.join();
  audio.join();
  EXPECT_GT(accepted.load(), 0);
  EXPECT_EQ(other.load(), 0);
  // Besides success and a refused handle, the only answer is a full queue (senders outrun renders).
  ASSERT_EQ(AUGraphStop(g.graph), noErr);
}

}  // namespace
