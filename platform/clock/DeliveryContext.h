// Where the calling thread stands in time, for the MIDI it sends: the device cycle it is running
// (set by the audio thread that drives a cycle, for the whole cycle) and the packet whose
// messages a read proc is sending now (set by the MIDI services around the call). Audio units
// read it to place a message sent with offset 0 at its packet's frame. Thread-local plain data:
// reading and writing it is real-time safe.
#pragma once

#include <cstdint>

namespace tb::clock {

struct DeliveryContext {
  uint64_t cycle;        // the device cycle this thread is running now; 0: none
  uint64_t packetCycle;  // the cycle in which packetFrame lies; 0: the packet has no frame
  uint32_t packetFrame;  // frame of the packet within that cycle
  uint64_t packetTime;   // the packet's time on the toolbox's clock; 0: no packet is delivered

  // The calling thread's context.
  static DeliveryContext& Current();
};

// Sets the packet of the current thread's context for a scope (a read proc's call).
class ScopedPacketTime {
 public:
  ScopedPacketTime(uint64_t time, uint64_t cycle = 0, uint32_t frame = 0);
  ~ScopedPacketTime();
  ScopedPacketTime(const ScopedPacketTime&) = delete;
  ScopedPacketTime& operator=(const ScopedPacketTime&) = delete;

 private:
  DeliveryContext mSaved;
};

}  // namespace tb::clock
