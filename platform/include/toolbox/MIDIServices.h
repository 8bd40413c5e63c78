// MIDI services: a client, input ports, the machine's sources and their properties.
// Sources: the MIDI output ports of other JACK clients when a server is reachable, readable
// ports of the ALSA sequencer when /dev/snd/seq exists, and, in programs linked with the testing
// library, virtual sources made by tests.
#pragma once

#include "toolbox/CoreFoundation.h"
#include "toolbox/Export.h"

typedef UInt32 MIDIObjectRef;
typedef MIDIObjectRef MIDIClientRef;
typedef MIDIObjectRef MIDIPortRef;
typedef MIDIObjectRef MIDIEndpointRef;
typedef MIDIObjectRef MIDIDeviceRef;
typedef MIDIObjectRef MIDIEntityRef;
typedef SInt32 MIDIUniqueID;
typedef UInt64 MIDITimeStamp;  // host clock ticks (mach_absolute_time)
typedef SInt32 MIDIObjectType;

enum : MIDIObjectType {
  kMIDIObjectType_Other = -1,
  kMIDIObjectType_Device = 0,
  kMIDIObjectType_Entity = 1,
  kMIDIObjectType_Source = 2,
  kMIDIObjectType_Destination = 3,
  kMIDIObjectType_ExternalDevice = 0x10,
};

enum : OSStatus {
  kMIDIInvalidClient = -10830,
  kMIDIInvalidPort = -10831,
  kMIDIWrongEndpointType = -10832,
  kMIDINoConnection = -10833,
  kMIDIUnknownEndpoint = -10834,
  kMIDIUnknownProperty = -10835,
  kMIDIWrongPropertyType = -10836,
  kMIDINoCurrentSetup = -10837,
  kMIDIServerStartErr = -10839,
  kMIDIObjectNotFound = -10842,
  kMIDINotPermitted = -10844,
};

// Packets follow each other with no gap: the next packet begins right after the last data
// byte of the one before (MIDIPacketNext).
#pragma pack(push, 1)
struct MIDIPacket {
  MIDITimeStamp timeStamp;
  UInt16 length;
  Byte data[256];
};
struct MIDIPacketList {
  UInt32 numPackets;
  MIDIPacket packet[1];
};
#pragma pack(pop)

// The messages a client's notify proc gets, on the main thread. The toolbox sends
// kMIDIMsgSetupChanged whenever sources appeared, went away or were renamed.
enum : SInt32 {
  kMIDIMsgSetupChanged = 1,
  kMIDIMsgObjectAdded = 2,
  kMIDIMsgObjectRemoved = 3,
  kMIDIMsgPropertyChanged = 4,
};

struct MIDINotification {
  SInt32 messageID;
  UInt32 messageSize;
};

typedef void (*MIDIReadProc)(const MIDIPacketList* packets, void* readProcRefCon, void* srcConnRefCon);
typedef void (*MIDINotifyProc)(const MIDINotification* message, void* refCon);

inline MIDIPacket* MIDIPacketNext(const MIDIPacket* packet) {
  return reinterpret_cast<MIDIPacket*>(const_cast<Byte*>(&packet->data[packet->length]));
}

#ifdef __cplusplus
extern "C" {
#endif

TB_API extern const CFStringRef kMIDIPropertyName;
TB_API extern const CFStringRef kMIDIPropertyDisplayName;
TB_API extern const CFStringRef kMIDIPropertyUniqueID;
// Data: the unique IDs of what the source is connected to, each big-endian 32-bit.
TB_API extern const CFStringRef kMIDIPropertyConnectionUniqueID;

// With a notify proc, the client is told of every change of the sources (and the toolbox follows
// the JACK server from then on: one that goes away and comes back is taken up again).
TB_API OSStatus MIDIClientCreate(CFStringRef name, MIDINotifyProc notifyProc, void* notifyRefCon,
                                 MIDIClientRef* outClient);
TB_API OSStatus MIDIClientDispose(MIDIClientRef client);
// readProc runs on a MIDI delivery thread (for JACK, the process thread, before audio renders).
TB_API OSStatus MIDIInputPortCreate(MIDIClientRef client, CFStringRef portName, MIDIReadProc readProc, void* refCon,
                                    MIDIPortRef* outPort);
TB_API OSStatus MIDIPortDispose(MIDIPortRef port);
TB_API ItemCount MIDIGetNumberOfSources(void);
TB_API MIDIEndpointRef MIDIGetSource(ItemCount sourceIndex0);  // 0 when there is none
TB_API OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon);
TB_API OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source);
TB_API OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, CFStringRef propertyID, CFStringRef* outString);
TB_API OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, CFStringRef propertyID, SInt32* outValue);
TB_API OSStatus MIDIObjectGetDataProperty(MIDIObjectRef object, CFStringRef propertyID, CFDataRef* outData);
TB_API OSStatus MIDIObjectFindByUniqueID(MIDIUniqueID uniqueID, MIDIObjectRef* outObject,
                                         MIDIObjectType* outObjectType);

// Hands list to readProc on the calling thread the way the MIDI services hand a source's
// packets to an input port's read proc: what it sends to an instrument with offset 0 takes
// effect at the list's time (its first packet's stamp; 0: now). For sources inside the program,
// such as an on-screen keyboard, so that their messages take the path of outside ones.
TB_API void TBMIDIDeliverPacketList(MIDIReadProc readProc, void* refCon, const MIDIPacketList* list);

TB_API MIDIPacket* MIDIPacketListInit(MIDIPacketList* list);
// Appends data as a new packet (or to the current one when the time stamp matches); null when full.
TB_API MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, ByteCount listSize, MIDIPacket* current, MIDITimeStamp time,
                                     ByteCount dataLength, const Byte* data);

#ifdef __cplusplus
}
#endif
