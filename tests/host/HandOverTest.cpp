// The instrument is replaced while MIDI keeps arriving on the delivery thread: no message may
// reach an instrument that has left the graph (run it under ThreadSanitizer too).
#include <atomic>
#include <thread>

#include "HostFixture.h"

namespace hosttest {
namespace {

TEST_F(HostTest, MIDIKeepsArrivingWhileTheInstrumentIsReplacedAndRemoved) {
  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", nullptr, 0);
  ProbeHost* host = StartHost();
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const Byte on[] = {0x90, 69, 100};
    const Byte off[] = {0x80, 69, 0};
    while (!stop.load()) {
      TBMIDISend(keys, 0, on, sizeof(on));
      TBMIDISend(keys, 0, off, sizeof(off));
    }
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_FALSE(host->HandleCommand(i % 2 ? 1256 : 1128));
    RenderCycle(host);
  }
  EXPECT_FALSE(host->HandleCommand(kHICommandQuit));
  EXPECT_EQ(host->Instrument().Unit(), nullptr);
  EXPECT_EQ(ComponentCounter(kComponentsA, "TestComponentOpenUnits"), 0) << "every instance was closed";
  // Messages after quit find no instrument.
  for (int i = 0; i < 100; ++i) RenderCycle(host);
  stop.store(true);
  sender.join();
  TBMIDIWaitUntilDelivered();
  EXPECT_GT(ComponentCounter(kComponentsA, "TestComponentMIDIEvents"), 0) << "messages did arrive meanwhile";
}

}  // namespace
}  // namespace hosttest
