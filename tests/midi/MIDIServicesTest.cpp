// The MIDI services with virtual sources: listing, properties and unique IDs, connections and
// the packets they deliver, and the backends chosen by the environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "Receiver.h"
#include "midi/MIDIRegistry.h"
#include "support/TempDir.h"
#include "toolbox/MIDIServices.h"
#include "toolbox/testing/TestingMIDI.h"

namespace {

using miditest::Receiver;

// Takes over the caller's reference: the characters are copied into text before the release, since
// the pointer belongs to the string. A null string gives empty text.
std::string Text(CFStringRef string) {
  std::string text = string ? CFStringGetCStringPtr(string, kCFStringEncodingUTF8) : "";
  if (string) CFRelease(string);
  return text;
}

std::string DisplayName(MIDIObjectRef object) {
  CFStringRef name = nullptr;
  if (MIDIObjectGetStringProperty(object, kMIDIPropertyDisplayName, &name) != noErr) return "<none>";
  return Text(name);
}

// A failed lookup is recorded with EXPECT because ASSERT cannot be used in a function that returns
// a value.
MIDIUniqueID UniqueID(MIDIObjectRef object) {
  SInt32 id = 0;
  EXPECT_EQ(MIDIObjectGetIntegerProperty(object, kMIDIPropertyUniqueID, &id), noErr);
  return id;
}

// onlyVirtual is a member, so it is constructed before the constructor's body and destroyed after
// the destructor's: both resets run with the backend choice in force.
class MIDIServicesTest : public ::testing::Test {
 protected:
  // Only the virtual backend: a JACK server left running on the machine must not add sources.
  MIDIServicesTest() { TBMIDIReset(); }
  ~MIDIServicesTest() override { TBMIDIReset(); }

  // The port keeps the receiver's address as its refCon, so the receiver must live as long as
  // packets can arrive. An ASSERT here leaves only this helper, not the test that called it.
  void MakePort(Receiver& receiver) {
    ASSERT_EQ(MIDIClientCreate(CFSTR("Test"), nullptr, nullptr, &client), noErr);
    ASSERT_EQ(MIDIInputPortCreate(client, CFSTR("Input Port"), &Receiver::ReadProc, &receiver, &port), noErr);
  }

  std::vector<MIDIEndpointRef> Sources() {
    std::vector<MIDIEndpointRef> sources;
    const ItemCount count = MIDIGetNumberOfSources();
    for (ItemCount i = 0; i < count; ++i) sources.push_back(MIDIGetSource(i));
    return sources;
  }

  testsupport::ScopedEnv onlyVirtual{"KORVANI_MIDI_BACKENDS", "virtual"};
  MIDIClientRef client = 0;
  MIDIPortRef port = 0;
};

TEST_F(MIDIServicesTest, SourcesAreListedInOrderWithTheirProperties) {
  EXPECT_EQ(MIDIGetNumberOfSources(), 0u);
  EXPECT_EQ(MIDIGetSource(0), 0u);
  // The trailing zero bytes matter: the data must come back by its length of six, not cut at the
  // first zero.
  const Byte ids[] = {0x12, 0x34, 0x56, 0x78, 0x00, 0x00};
  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", ids, sizeof ids);
  MIDIEndpointRef nameless = TBMIDISourceCreate(nullptr, nullptr, 0);
  EXPECT_EQ(Sources(), (std::vector<MIDIEndpointRef>{keys, nameless}));
  // With two sources the valid indexes are 0 and 1, so 2 is the first one past the end and gives
  // the null ref.
  EXPECT_EQ(MIDIGetSource(2), 0u);

  EXPECT_EQ(DisplayName(keys), "Keys");
  CFStringRef name = nullptr;
  // A source made without a name lacks the property altogether; the call fails and leaves name
  // null, so there is nothing to release.
  EXPECT_EQ(MIDIObjectGetStringProperty(nameless, kMIDIPropertyDisplayName, &name), kMIDIUnknownProperty);
  EXPECT_EQ(name, nullptr);

  CFDataRef data = nullptr;
  ASSERT_EQ(MIDIObjectGetDataProperty(keys, kMIDIPropertyConnectionUniqueID, &data), noErr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<Byte>(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data)),
            std::vector<Byte>(ids, ids + sizeof ids));
  CFRelease(data);
  // Cleared so that the check after the failing call sees whether that call wrote anything,
  // instead of the reference just released.
  data = nullptr;
  EXPECT_NE(MIDIObjectGetDataProperty(nameless, kMIDIPropertyConnectionUniqueID, &data), noErr);
  EXPECT_EQ(data, nullptr);
  // A property of the wrong kind is refused, not misread.
  SInt32 value = 0;
  EXPECT_EQ(MIDIObjectGetIntegerProperty(keys, kMIDIPropertyDisplayName, &value), kMIDIWrongPropertyType);
}

TEST_F(MIDIServicesTest, UniqueIDsAreStableAcrossRestartsAndDistinctForEqualNames) {
  // The first source still exists when its twin is made, so the equal name has to give a second
  // ID.
  const MIDIUniqueID first = UniqueID(TBMIDISourceCreate("Keys", nullptr, 0));
  const MIDIUniqueID twin = UniqueID(TBMIDISourceCreate("Keys", nullptr, 0));
  EXPECT_NE(first, 0);
  EXPECT_NE(first, twin);
  // The reset stands in for a restart: with the earlier sources gone, the same name must get the
  // first ID again. That ID follows from the backend and name, as the StableUniqueID check shows.
  TBMIDIReset();
  EXPECT_EQ(UniqueID(TBMIDISourceCreate("Keys", nullptr, 0)), first);
  EXPECT_EQ(tb::midi::StableUniqueID("virtual:Keys"), first);
}

TEST_F(MIDIServicesTest, DevicesAreFoundByUniqueID) {
  MIDIObjectRef device = TBMIDIDeviceCreate("Grand Piano", 0x0BADF00D);
  MIDIObjectRef found = 0;
  MIDIObjectType type = kMIDIObjectType_Other;
  ASSERT_EQ(MIDIObjectFindByUniqueID(0x0BADF00D, &found, &type), noErr);
  EXPECT_EQ(found, device);
  EXPECT_EQ(type, kMIDIObjectType_Device);
  EXPECT_EQ(DisplayName(found), "Grand Piano");
  // One above the device's ID matches nothing, and found must be set to 0 rather than keep the
  // device from the lookup before.
  EXPECT_EQ(MIDIObjectFindByUniqueID(0x0BADF00E, &found, &type), kMIDIObjectNotFound);
  EXPECT_EQ(found, 0u);
}

TEST_F(MIDIServicesTest, ConnectedSourcesDeliverTheirPacketsInOrder) {
  Receiver receiver;
  MakePort(receiver);
  MIDIEndpointRef a = TBMIDISourceCreate("A", nullptr, 0);
  MIDIEndpointRef b = TBMIDISourceCreate("B", nullptr, 0);
  // Only the address of tagA counts: it comes back with each packet as connRefCon, telling which
  // connection delivered it.
  int tagA = 0;
  ASSERT_EQ(MIDIPortConnectSource(port, a, &tagA), noErr);
  const Byte note[] = {0x90, 60, 100};
  const Byte other[] = {0x91, 61, 101};
  ASSERT_EQ(TBMIDISend(a, 42, note, sizeof note), noErr);
  ASSERT_EQ(TBMIDISend(b, 43, other, sizeof other), noErr);  // not connected
  // The receiver is read only after this wait, once the sends have been handed on. One packet then
  // means that A's arrived and B's did not.
  TBMIDIWaitUntilDelivered();
  ASSERT_EQ(receiver.packets.size(), 1u);
  EXPECT_EQ(receiver.packets[0].bytes, std::vector<Byte>(note, note + 3));
  EXPECT_EQ(receiver.packets[0].time, 42u);
  EXPECT_EQ(receiver.packets[0].connRefCon, &tagA);

  // A list of three packets arrives as one list.
  alignas(8) Byte buffer[128];
  auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
  MIDIPacket* packet = MIDIPacketListInit(list);
  // Each call returns the place for the next packet, so packet is fed back in. The notes are 64,
  // 65 and 66 at times 100, 101 and 102.
  for (Byte n = 0; n < 3; ++n) {
    const Byte on[] = {0x90, Byte(64 + n), 90};
    packet = MIDIPacketListAdd(list, sizeof buffer, packet, 100 + n, 3, on);
  }
  ASSERT_EQ(TBMIDISendPacketList(a, list, sizeof buffer), noErr);
  TBMIDIWaitUntilDelivered();
  // One packet from before plus three from the list makes four; index 3 is the last of the list,
  // whose note is 64 + 2 = 66.
  ASSERT_EQ(receiver.packets.size(), 4u);
  EXPECT_EQ(receiver.listSizes.back(), 3u);
  EXPECT_EQ(receiver.packets[3].bytes[1], 66);
}

TEST_F(MIDIServicesTest, DisconnectedAndDisposedPortsReceiveNothing) {
  Receiver receiver;
  MakePort(receiver);
  MIDIEndpointRef a = TBMIDISourceCreate("A", nullptr, 0);
  const Byte note[] = {0x90, 60, 100};
  ASSERT_EQ(MIDIPortConnectSource(port, a, nullptr), noErr);
  EXPECT_EQ(MIDIPortConnectSource(port, a, nullptr), noErr);  // twice is once
  TBMIDISend(a, 0, note, 3);
  // A single disconnect undoes both connects, so the next one finds no connection. The total of
  // one packet shows that the double connect did not deliver twice and that the second send went
  // nowhere.
  ASSERT_EQ(MIDIPortDisconnectSource(port, a), noErr);
  EXPECT_EQ(MIDIPortDisconnectSource(port, a), kMIDINoConnection);
  TBMIDISend(a, 0, note, 3);
  TBMIDIWaitUntilDelivered();
  EXPECT_EQ(receiver.packets.size(), 1u);

  // Here the port is disposed while still connected, so disposal alone has to end the delivery.
  ASSERT_EQ(MIDIPortConnectSource(port, a, nullptr), noErr);
  ASSERT_EQ(MIDIPortDispose(port), noErr);
  TBMIDISend(a, 0, note, 3);
  TBMIDIWaitUntilDelivered();
  EXPECT_EQ(receiver.packets.size(), 1u);
  EXPECT_EQ(MIDIPortConnectSource(port, a, nullptr), kMIDIInvalidPort);
}

TEST_F(MIDIServicesTest, RefusedConnectionsAndRemovedSources) {
  Receiver receiver;
  MakePort(receiver);
  MIDIEndpointRef a = TBMIDISourceCreate("A", nullptr, 0);
  MIDIEndpointRef b = TBMIDISourceCreate("B", nullptr, 0);
  ASSERT_EQ(TBMIDISetConnectResult(a, kMIDINotPermitted), noErr);
  EXPECT_EQ(MIDIPortConnectSource(port, a, nullptr), kMIDINotPermitted);
  // The same source accepts once its result is noErr again: an earlier refusal is not remembered.
  TBMIDISetConnectResult(a, noErr);
  EXPECT_EQ(MIDIPortConnectSource(port, a, nullptr), noErr);

  // The source is removed while the port is connected to it. Its old ref must then fail
  // everywhere: in the listing, in properties, in connecting and in sending.
  ASSERT_EQ(TBMIDISourceRemove(a), noErr);
  EXPECT_EQ(Sources(), std::vector<MIDIEndpointRef>{b});
  EXPECT_EQ(DisplayName(a), "<none>");
  EXPECT_EQ(MIDIPortConnectSource(port, a, nullptr), kMIDIUnknownEndpoint);
  EXPECT_EQ(TBMIDISend(a, 0, reinterpret_cast<const Byte*>("\x90\x3c\x64"), 3), kMIDIUnknownEndpoint);
  EXPECT_EQ(MIDIPortConnectSource(0, b, nullptr), kMIDIInvalidPort);
  EXPECT_EQ(MIDIPortConnectSource(port, 0, nullptr), kMIDIUnknownEndpoint);
  MIDIPortRef other = 0;
  EXPECT_EQ(MIDIInputPortCreate(0, CFSTR("x"), &Receiver::ReadProc, &receiver, &other), kMIDIInvalidClient);
}

TEST_F(MIDIServicesTest, DamagedPacketListsAreRefused) {
  MIDIEndpointRef a = TBMIDISourceCreate("A", nullptr, 0);
  alignas(8) Byte buffer[1024] = {};  // the list is told it has 64 bytes
  auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
  list->numPackets = 1;
  list->packet[0].length = 200;  // runs past the 64 bytes
  EXPECT_EQ(TBMIDISendPacketList(a, list, 64), paramErr);
  // Now the first packet is short but the count is too high: three timestamps of eight bytes need
  // 24 bytes, more than the 20 given.
  list->numPackets = 3;
  list->packet[0].length = 1;
  EXPECT_EQ(TBMIDISendPacketList(a, list, 20), paramErr);
}

TEST(MIDIBackendsTest, ChosenByEnvironment) {
  {
    // The space after the comma is deliberate: "virtual" must match without it, and a backend not
    // in the list is off.
    testsupport::ScopedEnv env("KORVANI_MIDI_BACKENDS", "jack, virtual");
    EXPECT_TRUE(tb::midi::MIDIBackendEnabled("jack"));
    EXPECT_TRUE(tb::midi::MIDIBackendEnabled("virtual"));
    EXPECT_FALSE(tb::midi::MIDIBackendEnabled("alsa"));
  }
  {
    // With null in place of a list, alsa is enabled, though the list above left it out.
    testsupport::ScopedEnv env("KORVANI_MIDI_BACKENDS", nullptr);
    EXPECT_TRUE(tb::midi::MIDIBackendEnabled("alsa"));
  }
}

}  // namespace

namespace {

// These machines have no sound support in the kernel: the sequencer backend is then silent.
TEST(AlsaMIDITest, AbsentSequencerListsNothingAndSaysNothing) {
  if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  testsupport::ScopedEnv onlyAlsa("KORVANI_MIDI_BACKENDS", "alsa");
  TBMIDIReset();
  ::testing::internal::CaptureStderr();
  // Capturing starts before this first listing, so a complaint made while looking for the
  // sequencer would be caught too.
  EXPECT_EQ(MIDIGetNumberOfSources(), 0u);
  EXPECT_EQ(MIDIGetSource(0), 0u);
  EXPECT_EQ(TBMIDISourceCreate("Keys", nullptr, 0), 0u);  // no virtual backend either
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  TBMIDIReset();
}

}  // namespace
