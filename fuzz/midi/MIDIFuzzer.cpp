// Arbitrary bytes as a packet list through the host's MIDI parser. The toolbox only ever hands
// the read callback well-formed lists, so the input is first laid out as one: a packet count,
// then packets whose lengths are cut to what is left of the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/MIDIParser.h"

namespace {

struct Check {
  uint64_t messages = 0;
};

void Sink(void* context, UInt32 status, UInt32 data1, UInt32 data2) {
  // What reaches the instrument is always a channel status with two bytes.
  if (status < 0x80 || status > 0xEF || data1 > 0xFF || data2 > 0xFF) __builtin_trap();
  if ((status & 0xE0) == 0xC0 && data2 != 0) __builtin_trap();
  ++static_cast<Check*>(context)->messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly as large as the list built, so that any read past it is caught by the sanitizer.
  std::vector<uint8_t> layout(4);
  uint32_t count = 0;
  size_t at = 0;
  while (at < size && count < 4096) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    ++at;
    const uint8_t header[10] = {uint8_t(count), 0, 0, 0, 0, 0, 0, 0, uint8_t(length), uint8_t(length >> 8)};
    layout.insert(layout.end(), header, header + 10);
    layout.insert(layout.end(), data + at, data + at + length);
    at += length;
    ++count;
  }
  std::memcpy(layout.data(), &count, 4);
  std::vector<uint8_t> exact(layout);  // heap block of the exact size
  Check check;
  ParseMIDIPacketListBytes(reinterpret_cast<const MIDIPacketList*>(exact.data()), &Sink, &check);
  return 0;
}
