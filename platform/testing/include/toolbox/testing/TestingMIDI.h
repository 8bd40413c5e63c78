// Test hooks of the MIDI services: virtual sources and devices that a test makes, sends bytes
// into and removes. Virtual packets reach the read procs on the toolbox's MIDI delivery thread.
#pragma once

#include "toolbox/MIDIServices.h"

#ifdef __cplusplus
extern "C" {
#endif

// A virtual source. name may be null: the source then has neither a name nor a display name.
// connectionData (length bytes, may be null) becomes its kMIDIPropertyConnectionUniqueID data
// as it stands; without it the source has no such property. The source is listed last.
MIDIEndpointRef TBMIDISourceCreate(const char* name, const Byte* connectionData, ByteCount length);
// A device object with a display name and unique ID, found by MIDIObjectFindByUniqueID.
MIDIObjectRef TBMIDIDeviceCreate(const char* name, MIDIUniqueID uniqueID);
// From now on MIDIPortConnectSource with this source returns status (noErr: connects again).
OSStatus TBMIDISetConnectResult(MIDIEndpointRef source, OSStatus status);
// Takes the source away: it is no longer listed and its ref no longer resolves.
OSStatus TBMIDISourceRemove(MIDIEndpointRef source);
// Sends bytes as one packet with the given time stamp to the ports connected to source.
OSStatus TBMIDISend(MIDIEndpointRef source, MIDITimeStamp timeStamp, const Byte* bytes, ByteCount length);
// Sends a whole packet list of size bytes as it stands; a list whose packets run past size is
// refused with paramErr. Lists larger than TBMIDIMaxPacketListBytes() are refused too.
OSStatus TBMIDISendPacketList(MIDIEndpointRef source, const MIDIPacketList* list, ByteCount size);
ByteCount TBMIDIMaxPacketListBytes(void);
// Returns when everything sent so far has been delivered (the read procs have returned).
void TBMIDIWaitUntilDelivered(void);
// Disposes every client and port, removes every virtual source and device and forgets every
// object, so the next test starts from nothing; KORVANI_MIDI_BACKENDS is read again.
void TBMIDIReset(void);

#ifdef __cplusplus
}
#endif
