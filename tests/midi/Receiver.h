// A read proc for tests: records every packet it is given, with the refCons it came with.
// Read it only after TBMIDIWaitUntilDelivered (or another hand-over) has ordered the threads.
#pragma once

#include <cstdint>
#include <vector>

#include "toolbox/MIDIServices.h"

namespace miditest {

struct ReceivedPacket {
  MIDITimeStamp time;
  std::vector<Byte> bytes;
  void* connRefCon;
};

struct Receiver {
  std::vector<ReceivedPacket> packets;
  std::vector<UInt32> listSizes;

  static void ReadProc(const MIDIPacketList* list, void* refCon, void* connRefCon) {
    auto* self = static_cast<Receiver*>(refCon);
    self->listSizes.push_back(list->numPackets);
    const MIDIPacket* packet = &list->packet[0];
    for (UInt32 i = 0; i < list->numPackets; ++i) {
      self->packets.push_back({packet->timeStamp, {packet->data, packet->data + packet->length}, connRefCon});
      packet = MIDIPacketNext(packet);
    }
  }
};

}  // namespace miditest
