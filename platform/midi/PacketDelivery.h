// Hands a packet list to a read proc inside the delivery context of its time, so that the
// messages the read proc sends with offset 0 take effect at that time. A list goes whole, as
// it came (a read proc may count on that): its messages share the time of its first packet,
// and a stamp of 0 means now. Real-time safe.
#pragma once

#include "toolbox/MIDIServices.h"

namespace tb::midi {

void DeliverAtPacketTime(MIDIReadProc readProc, void* refCon, void* connRefCon, const MIDIPacketList* list);

}  // namespace tb::midi
