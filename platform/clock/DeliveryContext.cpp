// The thread-local delivery context: constant-initialised, so that no access allocates.
#include "clock/DeliveryContext.h"

namespace tb::clock {
namespace {
constinit thread_local DeliveryContext tContext{0, 0, 0, 0};
}  // namespace

DeliveryContext& DeliveryContext::Current() { return tContext; }

ScopedPacketTime::ScopedPacketTime(uint64_t time, uint64_t cycle, uint32_t frame) : mSaved(tContext) {
  tContext.packetTime = time;
  tContext.packetCycle = cycle;
  tContext.packetFrame = frame;
}

ScopedPacketTime::~ScopedPacketTime() {
  tContext.packetTime = mSaved.packetTime;
  tContext.packetCycle = mSaved.packetCycle;
  tContext.packetFrame = mSaved.packetFrame;
}

}  // namespace tb::clock
