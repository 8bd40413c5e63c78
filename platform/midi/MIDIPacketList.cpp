/*
 * Resets a packet list for C callers and forwards additions to AppendPacket, with true as last
 * argument where the backends pass false.
 */
#include "midi/PacketList.h"

extern "C" {

MIDIPacket* MIDIPacketListInit(MIDIPacketList* list) {
  if (!list) return nullptr;
  list->numPackets = 0;
  return &list->packet[0];
}

MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, ByteCount listSize, MIDIPacket* current, MIDITimeStamp time,
                              ByteCount dataLength, const Byte* data) {
  return tb::midi::AppendPacket(list, listSize, current, time, dataLength, data, true);
}

}  // extern "C"
