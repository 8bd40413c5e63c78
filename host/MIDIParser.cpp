// The parser's function-pointer entry points (see MIDIParser.h).
#include "host/MIDIParser.h"

void ParseMIDIPacketBytes(const MIDIPacket* packet, MIDIMessageSink sink, void* context) {
  ForEachChannelMessage(packet, [&](UInt32 s, UInt32 d1, UInt32 d2) { sink(context, s, d1, d2); });
}

// A message is never joined across packets: a piece ending one packet is dropped, and data bytes
// that open the next are skipped.
void ParseMIDIPacketListBytes(const MIDIPacketList* packets, MIDIMessageSink sink, void* context) {
  const MIDIPacket* packet = &packets->packet[0];
  for (UInt32 i = 0; i < packets->numPackets; ++i) {
    ParseMIDIPacketBytes(packet, sink, context);
    packet = MIDIPacketNext(packet);
  }
}
