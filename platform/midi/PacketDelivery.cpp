// Delivery of a packet list at its first packet's time.
#include "midi/PacketDelivery.h"

#include "clock/DeliveryContext.h"
#include "toolbox/Clock.h"

namespace tb::midi {

void DeliverAtPacketTime(MIDIReadProc readProc, void* refCon, void* connRefCon, const MIDIPacketList* list) {
  if (!readProc || !list) return;
  // An empty list has no first packet to read, so it is treated like a stamp of 0.
  const MIDITimeStamp stamp = list->numPackets > 0 ? list->packet[0].timeStamp : 0;
  // Needs its name: an unnamed temporary would end the context before readProc runs.
  const clock::ScopedPacketTime time(stamp != 0 ? stamp : mach_absolute_time());
  readProc(list, refCon, connRefCon);
}

}  // namespace tb::midi

extern "C" void TBMIDIDeliverPacketList(MIDIReadProc readProc, void* refCon, const MIDIPacketList* list) {
  tb::midi::DeliverAtPacketTime(readProc, refCon, nullptr, list);
}
