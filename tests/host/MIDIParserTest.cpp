// The read callback's parser: which bytes become which messages to the instrument.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "host/MIDIParser.h"

namespace {

using Message = std::array<UInt32, 3>;
using Messages = std::vector<Message>;

void Record(void* context, UInt32 status, UInt32 data1, UInt32 data2) {
  static_cast<Messages*>(context)->push_back({status, data1, data2});
}

// Lays out packets with distinct time stamps into a heap block of exactly the list's size, so a
// read past the last packet is caught by the address sanitizer.
Messages Parse(const std::vector<std::vector<Byte>>& packets) {
  std::vector<Byte> list(4);
  const UInt32 count = static_cast<UInt32>(packets.size());
  std::memcpy(list.data(), &count, 4);
  MIDITimeStamp time = 1000;
  for (const auto& bytes : packets) {
    Byte header[10];
    std::memcpy(header, &time, 8);
    const UInt16 length = static_cast<UInt16>(bytes.size());
    std::memcpy(header + 8, &length, 2);
    list.insert(list.end(), header, header + 10);
    list.insert(list.end(), bytes.begin(), bytes.end());
    time -= 100;  // time stamps make no difference
  }
  std::vector<Byte> exact(list);
  Messages messages;
  ParseMIDIPacketListBytes(reinterpret_cast<const MIDIPacketList*>(exact.data()), &Record, &messages);
  return messages;
}

struct ParserCase {
  const char* name;
  std::vector<std::vector<Byte>> packets;
  Messages expected;
};

void PrintTo(const ParserCase& c, std::ostream* out) { *out << c.name; }

class MIDIParserTest : public ::testing::TestWithParam<ParserCase> {};

TEST_P(MIDIParserTest, SendsTheChannelMessagesInOrder) { EXPECT_EQ(Parse(GetParam().packets), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, MIDIParserTest,
    ::testing::Values(
        ParserCase{"NoteOn", {{0x90, 0x3C, 0x64}}, {{0x90, 60, 100}}},
        ParserCase{"ProgramChange", {{0xC5, 0x07}}, {{0xC5, 7, 0}}},
        ParserCase{"ChannelPressureAndPitchBend", {{0xD2, 0x40, 0xE1, 0x00, 0x40}}, {{0xD2, 0x40, 0}, {0xE1, 0, 0x40}}},
        ParserCase{"ClockByteBeforeNote", {{0xF8, 0x90, 0x3C, 0x64}}, {{0x90, 60, 100}}},
        ParserCase{"RunningStatusDropped", {{0x3C, 0x64}}, {}},
        ParserCase{"SystemExclusiveDropped", {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}, {}},
        ParserCase{"SongPositionDataDropped", {{0xF2, 0x10, 0x20, 0x80, 0x3C, 0x00}}, {{0x80, 60, 0}}},
        ParserCase{"TwoMessagesInOnePacket", {{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}}, {{0x90, 60, 100}, {0x80, 60, 0}}},
        ParserCase{"ThreePacketsInAList",
                   {{0x90, 0x3C, 0x64}, {0xB0, 0x07, 0x50}, {0x80, 0x3C, 0x00}},
                   {{0x90, 60, 100}, {0xB0, 7, 80}, {0x80, 60, 0}}},
        ParserCase{"NoteCutShortIsDropped", {{0x90, 0x3C, 0x64, 0x90, 0x3E}}, {{0x90, 60, 100}}},
        ParserCase{"ProgramChangeCutShortIsDropped", {{0xC0}}, {}},
        // A cut message does not borrow bytes from the next packet.
        ParserCase{"CutShortDoesNotReachIntoTheNextPacket", {{0x90}, {0x3C, 0x64}, {0xC1, 0x02}}, {{0xC1, 2, 0}}},
        ParserCase{"EmptyPacketAndEmptyList", {{}}, {}}),
    [](const ::testing::TestParamInfo<ParserCase>& info) { return std::string(info.param.name); });

}  // namespace
