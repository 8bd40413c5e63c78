// Packet lists as a sender builds them: packets in a row, joined and kept apart, a full list,
// packets longer than 256 bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "toolbox/MIDIServices.h"

namespace {

constexpr size_t kHeader = 4;         // numPackets
constexpr size_t kPacketHeader = 10;  // time stamp and length

TEST(PacketListTest, PacketsFollowEachOtherWithNoGap) {
  alignas(8) Byte buffer[1024];
  auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
  MIDIPacket* packet = MIDIPacketListInit(list);
  const Byte note[] = {0x90, 60, 100};
  const Byte program[] = {0xC0, 5};
  packet = MIDIPacketListAdd(list, sizeof buffer, packet, 10, sizeof note, note);
  ASSERT_NE(packet, nullptr);
  packet = MIDIPacketListAdd(list, sizeof buffer, packet, 20, sizeof program, program);
  ASSERT_NE(packet, nullptr);
  ASSERT_EQ(list->numPackets, 2u);
  // Second packet starts right after the first one's last data byte.
  EXPECT_EQ(reinterpret_cast<Byte*>(packet), buffer + kHeader + kPacketHeader + sizeof note);
  EXPECT_EQ(MIDIPacketNext(&list->packet[0]), packet);
  const MIDITimeStamp time = packet->timeStamp;  // packed: read by value
  const UInt16 length = packet->length;
  EXPECT_EQ(time, 20u);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(std::memcmp(packet->data, program, 2), 0);
}

TEST(PacketListTest, SameTimeStampJoinsButSystemExclusiveStaysApart) {
  alignas(8) Byte buffer[1024];
  auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
  MIDIPacket* packet = MIDIPacketListInit(list);
  const Byte on[] = {0x90, 60, 100};
  const Byte off[] = {0x80, 60, 0};
  const Byte sysex[] = {0xF0, 0x7E, 0xF7};
  packet = MIDIPacketListAdd(list, sizeof buffer, packet, 5, 3, on);
  packet = MIDIPacketListAdd(list, sizeof buffer, packet, 5, 3, off);
  ASSERT_EQ(list->numPackets, 1u);
  EXPECT_EQ(UInt16(packet->length), 6);
  packet = MIDIPacketListAdd(list, sizeof buffer, packet, 5, 3, sysex);
  EXPECT_EQ(list->numPackets, 2u);
  EXPECT_EQ(UInt16(packet->length), 3);
}

TEST(PacketListTest, FullListRefusesAndStaysIntact) {
  // The list is told it has room for two packets of 3 and 2 bytes; the rest is slack.
  constexpr size_t kSize = kHeader + kPacketHeader + 3 + kPacketHeader + 2;
  alignas(8) Byte buffer[1024];
  auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
  MIDIPacket* packet = MIDIPacketListInit(list);
  const Byte note[] = {0x90, 60, 100};
  packet = MIDIPacketListAdd(list, kSize, packet, 1, 3, note);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(MIDIPacketListAdd(list, kSize, packet, 2, 3, note), nullptr);
  EXPECT_EQ(list->numPackets, 1u);
  EXPECT_NE(MIDIPacketListAdd(list, kSize, packet, 2, 2, note), nullptr);
  EXPECT_EQ(list->numPackets, 2u);
  // Not even the first packet fits in a list smaller than its header.
  MIDIPacket* first = MIDIPacketListInit(list);
  EXPECT_EQ(MIDIPacketListAdd(list, kHeader + 4, first, 1, 3, note), nullptr);
  EXPECT_EQ(list->numPackets, 0u);
}

TEST(PacketListTest, LongPacketsBeyondTwoHundredFiftySixBytes) {
  std::vector<Byte> sysex(600, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  alignas(8) Byte buffer[2048];
  auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
  MIDIPacket* packet = MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), 0, sysex.size(), sysex.data());
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(UInt16(packet->length), 600);
  EXPECT_EQ(reinterpret_cast<Byte*>(MIDIPacketNext(packet)), buffer + kHeader + kPacketHeader + 600);
}

}  // namespace
