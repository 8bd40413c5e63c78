// The read callback's MIDI parser: which bytes of a packet become which channel messages to the
// instrument. Here on its own for the read callback, the fuzz target, the test and the benchmark.
#pragma once

#include "toolbox/MIDIServices.h"

// Calls send(status, data1, data2) once per channel message of the packet, in order. A message
// cut short by the end of the packet is dropped; nothing past the packet's last byte is read.
// Data bytes without a status (no running status) and system messages are skipped.
// Real-time safe: no allocation, no lock, no I/O.
template <typename Send>
inline void ForEachChannelMessage(const MIDIPacket* packet, Send&& send) {
  const Byte* p = packet->data;
  const Byte* const end = p + packet->length;
  while (p < end) {
    const Byte b = *p;
    if ((b & 0xE0) == 0xC0) {  // program change, channel pressure
      if (end - p < 2) return;
      send(b, p[1], 0);
      p += 2;
    } else if (b >= 0x80 && b < 0xF0) {  // note off/on, key pressure, control change, pitch bend
      if (end - p < 3) return;
      send(b, p[1], p[2]);
      p += 3;
    } else {
      ++p;
    }
  }
}

// The same through a plain function pointer, for callers outside the host.
using MIDIMessageSink = void (*)(void* context, UInt32 status, UInt32 data1, UInt32 data2);
void ParseMIDIPacketBytes(const MIDIPacket* packet, MIDIMessageSink sink, void* context);
// Walks a packet list the way the read callback does (packets follow each other with no gap).
void ParseMIDIPacketListBytes(const MIDIPacketList* packets, MIDIMessageSink sink, void* context);
