// Throughput of the host's MIDI packet parser: bytes per second through the packet-list walk
// and the per-message dispatch, on traffic shaped like a played keyboard and on dense streams.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "host/MIDIParser.h"

namespace {

void Count(void* context, UInt32 status, UInt32 data1, UInt32 data2) {
  *static_cast<uint64_t*>(context) += status + data1 + data2;
}

// A list of packets of perPacket bytes each, from a mix of notes, controllers, clock and sysex.
std::vector<uint8_t> MakeList(size_t packets, size_t messagesPerPacket, size_t* dataBytes) {
  std::mt19937 random(7);
  std::vector<uint8_t> list(4);
  uint32_t count = 0;
  *dataBytes = 0;
  for (size_t p = 0; p < packets; ++p) {
    std::vector<uint8_t> bytes;
    for (size_t m = 0; m < messagesPerPacket; ++m) {
      switch (random() % 6) {
        case 0:
        case 1:
          bytes.insert(bytes.end(), {0x90, uint8_t(random() % 128), uint8_t(1 + random() % 127)});
          break;
        case 2:
          bytes.insert(bytes.end(), {0x80, uint8_t(random() % 128), 0});
          break;
        case 3:
          bytes.insert(bytes.end(), {0xB0, 7, uint8_t(random() % 128)});
          break;
        case 4:
          bytes.insert(bytes.end(), {0xC3, uint8_t(random() % 128)});
          break;
        default:
          bytes.push_back(0xF8);
          break;
      }
    }
    const uint8_t header[10] = {0, 0, 0, 0, 0, 0, 0, 0, uint8_t(bytes.size()), uint8_t(bytes.size() >> 8)};
    list.insert(list.end(), header, header + 10);
    list.insert(list.end(), bytes.begin(), bytes.end());
    *dataBytes += bytes.size();
    ++count;
  }
  std::memcpy(list.data(), &count, 4);
  return list;
}

void BM_ParsePacketList(benchmark::State& state) {
  size_t dataBytes = 0;
  const std::vector<uint8_t> list = MakeList(1024, size_t(state.range(0)), &dataBytes);
  uint64_t sum = 0;
  for (auto _ : state) {
    ParseMIDIPacketListBytes(reinterpret_cast<const MIDIPacketList*>(list.data()), &Count, &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dataBytes));
}
// 1 message per packet (what a JACK cycle delivers), and 8 or 64 per packet (dense streams).
BENCHMARK(BM_ParsePacketList)->Arg(1)->Arg(8)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
