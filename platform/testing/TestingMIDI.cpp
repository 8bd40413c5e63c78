// Test hooks of the MIDI services: virtual sources and devices, and sending through them.
#if defined(__SANITIZE_THREAD__) && defined(__GNUC__) && !defined(__clang__)
// The queue's fences are annotated for the sanitizer (VirtualMIDIBackend.h); GCC still warns.
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include "toolbox/testing/TestingMIDI.h"

#include "midi/MIDIRegistry.h"
#include "midi/PacketList.h"
#include "testing/VirtualMIDIBackend.h"

using tb::midi::MIDIObjectRecord;
using tb::midi::MIDIRegistry;
using tb::midi::VirtualMIDIBackend;

namespace {

// The unchecked cast holds because Registration.cpp registers the "virtual" name with a
// VirtualMIDIBackend. Callers hold the registry's mutex and check for null.
VirtualMIDIBackend* Virtual(MIDIRegistry& registry) {
  return static_cast<VirtualMIDIBackend*>(registry.Backend("virtual"));
}

// The virtual source behind a ref, or null.
MIDIObjectRecord* VirtualSource(MIDIRegistry& registry, MIDIEndpointRef ref) {
  MIDIObjectRecord* record = registry.FindPresent(ref);
  VirtualMIDIBackend* backend = Virtual(registry);
  // The backend is compared too, so a real source of the machine is not mistaken for a test's.
  // Call with the registry's mutex held.
  if (!record || !backend || record->type != kMIDIObjectType_Source || record->backend != backend) return nullptr;
  return record;
}

}  // namespace

extern "C" {

// Returns 0 when there is no virtual backend.
MIDIEndpointRef TBMIDISourceCreate(const char* name, const Byte* connectionData, ByteCount length) {
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  VirtualMIDIBackend* backend = Virtual(registry);
  if (!backend) return 0;
  const std::string key = backend->AddSource(name, connectionData, length);
  // The backend knows the source by key only; the refresh brings it into the registry, which the
  // lookup by key below needs.
  registry.Refresh();
  MIDIRegistry::PostSetupCheck();
  return registry.SourceForKey(backend, key);
}

MIDIObjectRef TBMIDIDeviceCreate(const char* name, MIDIUniqueID uniqueID) {
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  // Guarded by the registry's mutex. Each call gets a new key, "test-device:1", then
  // "test-device:2", so two devices may share a name.
  static unsigned serial = 0;
  return registry.Device("test-device:" + std::to_string(++serial), name ? name : "", uniqueID).ref;
}

// Sets the status the backend gives for connecting to this source, so a test can play a failing
// connection.
OSStatus TBMIDISetConnectResult(MIDIEndpointRef source, OSStatus status) {
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  MIDIObjectRecord* record = VirtualSource(registry, source);
  if (!record) return kMIDIUnknownEndpoint;
  return Virtual(registry)->SetConnectResult(record->key, status) ? OSStatus(noErr) : OSStatus(kMIDIUnknownEndpoint);
}

OSStatus TBMIDISourceRemove(MIDIEndpointRef source) {
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  MIDIObjectRecord* record = VirtualSource(registry, source);
  if (!record) return kMIDIUnknownEndpoint;
  // Removed from the backend first, so that the refresh finds it gone. The record is not used
  // after that.
  Virtual(registry)->RemoveSource(record->key);
  registry.Refresh();
  MIDIRegistry::PostSetupCheck();
  return noErr;
}

ByteCount TBMIDIMaxPacketListBytes(void) { return VirtualMIDIBackend::kMaxListBytes; }

// Checks the list before looking up the source, so a bad list gives paramErr even for an unknown
// source.
OSStatus TBMIDISendPacketList(MIDIEndpointRef source, const MIDIPacketList* list, ByteCount size) {
  if (!list || size > VirtualMIDIBackend::kMaxListBytes) return paramErr;
  // The bytes the packets really take within size; 0 marks a list that cannot be sent. Only these
  // bytes go to the backend.
  const ByteCount used = tb::midi::PacketListBytes(list, size);
  if (used == 0) return paramErr;
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::string key;
  VirtualMIDIBackend* backend;
  {
    std::lock_guard<std::mutex> lock(registry.mutex());
    MIDIObjectRecord* record = VirtualSource(registry, source);
    if (!record) return kMIDIUnknownEndpoint;
    // The key is copied because the record may go once the mutex is released.
    key = record->key;
    backend = Virtual(registry);
  }
  // Sent without the registry's mutex, so a send does not hold up code that needs the registry.
  backend->Send(key, list, used);
  return noErr;
}

OSStatus TBMIDISend(MIDIEndpointRef source, MIDITimeStamp timeStamp, const Byte* bytes, ByteCount length) {
  // Aligned to 8 because the bytes are used as a MIDIPacketList, which holds 64-bit time stamps.
  alignas(8) Byte buffer[VirtualMIDIBackend::kMaxListBytes];
  auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
  MIDIPacket* packet = MIDIPacketListInit(list);
  // Fails when the bytes do not fit in one packet of the largest list; nothing is sent then.
  if (!tb::midi::AppendPacket(list, sizeof buffer, packet, timeStamp, length, bytes, false)) return paramErr;
  return TBMIDISendPacketList(source, list, tb::midi::PacketListBytes(list, sizeof buffer));
}

void TBMIDIWaitUntilDelivered(void) {
  MIDIRegistry& registry = MIDIRegistry::Get();
  VirtualMIDIBackend* backend;
  {
    std::lock_guard<std::mutex> lock(registry.mutex());
    backend = Virtual(registry);
  }
  // Waits with the mutex released: deliveries that need the registry could otherwise never finish.
  if (backend) backend->WaitUntilDelivered();
}

// Resets the registry under its mutex, so no other hook is halfway through a lookup.
void TBMIDIReset(void) {
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  registry.Reset();
}

}  // extern "C"
