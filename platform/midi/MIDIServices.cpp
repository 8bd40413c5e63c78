// The public MIDI services calls, over the registry and its backends.
#include "toolbox/MIDIServices.h"

#include <string>

#include "core/CoreObjects.h"
#include "jack/JackConnection.h"
#include "midi/MIDIRegistry.h"
#include "process/MainThread.h"

using tb::midi::MIDIObjectRecord;
using tb::midi::MIDIRegistry;

extern "C" {

const CFStringRef kMIDIPropertyName = CFSTR("name");
const CFStringRef kMIDIPropertyDisplayName = CFSTR("displayName");
const CFStringRef kMIDIPropertyUniqueID = CFSTR("uniqueID");
const CFStringRef kMIDIPropertyConnectionUniqueID = CFSTR("connUniqueID");

}  // extern "C"

namespace {

// Compares by content, so a caller's own string "name" matches as well as the exported constant. A
// null on either side matches nothing.
bool IsProperty(CFStringRef propertyID, CFStringRef known) {
  return propertyID && known && CFStringCompare(propertyID, known, 0) == kCFCompareEqualTo;
}

// The order matters: the backends let go of the port first, then the client's list drops its ref,
// and Erase comes last because it destroys the record `port` refers to. The caller must not use
// its pointer to the port afterwards.
void DisposePort(MIDIRegistry& registry, MIDIObjectRecord& port) {
  registry.ReleasePort(port);
  if (MIDIObjectRecord* client = registry.Find(port.client)) std::erase(client->ports, port.ref);
  registry.Erase(port.ref);
}

}  // namespace

extern "C" {

// A client without a notify proc is just a record. With one, the sources are listed and
// snapshotted at once, so that the client is not told of a change for sources that were already
// there when it was created.
OSStatus MIDIClientCreate(CFStringRef name, MIDINotifyProc notifyProc, void* notifyRefCon, MIDIClientRef* outClient) {
  if (!outClient) return paramErr;
  MIDIRegistry& registry = MIDIRegistry::Get();
  {
    std::lock_guard<std::mutex> lock(registry.mutex());
    MIDIObjectRecord& client = registry.Create(kMIDIObjectType_Other);
    client.isClient = true;
    client.name = client.displayName = TBStringToUtf8(name);
    client.hasName = client.hasDisplayName = !client.name.empty();
    client.notifyProc = notifyProc;
    client.notifyRefCon = notifyRefCon;
    *outClient = client.ref;
    if (notifyProc) {
      // Refresh has to come first, since the snapshot is built from the list the last Refresh
      // left.
      registry.Refresh();
      registry.TakeSetupSnapshot();
    }
  }
  // Done after the lock is released: JackSessionChanged and CheckSetup take the same mutex and
  // could not run inside these calls otherwise.
  if (notifyProc) {
    tb::process::EnableMainThreadHandoff();  // the event loop brings the notifications
    // Sources come and go with the JACK server too: it is followed from now on.
    if (tb::midi::MIDIBackendEnabled("jack")) registry.Jack().Follow();
  }
  return noErr;
}

OSStatus MIDIClientDispose(MIDIClientRef clientRef) {
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  MIDIObjectRecord* client = registry.Find(clientRef);
  if (!client || !client->isClient) return kMIDIInvalidClient;
  // A copy, because DisposePort removes each ref from client->ports while the loop runs.
  const std::vector<MIDIPortRef> ports = client->ports;
  for (MIDIPortRef portRef : ports)
    if (MIDIObjectRecord* port = registry.Find(portRef)) DisposePort(registry, *port);
  registry.Erase(clientRef);
  return noErr;
}

// No backend hears of the port yet; each one gets its side at the first connection to one of its
// sources.
OSStatus MIDIInputPortCreate(MIDIClientRef clientRef, CFStringRef portName, MIDIReadProc readProc, void* refCon,
                             MIDIPortRef* outPort) {
  if (!outPort || !readProc) return paramErr;
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  MIDIObjectRecord* client = registry.Find(clientRef);
  if (!client || !client->isClient) return kMIDIInvalidClient;
  MIDIObjectRecord& port = registry.Create(kMIDIObjectType_Other);
  port.isPort = true;
  port.client = clientRef;
  port.name = port.displayName = TBStringToUtf8(portName);
  port.hasName = port.hasDisplayName = !port.name.empty();
  // An unnamed port goes to the backends as "Input Port", while its record keeps hasName false, so
  // asking for its name property still gives kMIDIUnknownProperty.
  port.portInfo = {port.ref, port.name.empty() ? std::string("Input Port") : port.name, readProc, refCon};
  registry.Find(clientRef)->ports.push_back(port.ref);
  *outPort = port.ref;
  return noErr;
}

OSStatus MIDIPortDispose(MIDIPortRef portRef) {
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  MIDIObjectRecord* port = registry.Find(portRef);
  if (!port || !port->isPort) return kMIDIInvalidPort;
  DisposePort(registry, *port);
  return noErr;
}

// Lists anew on each call, which also retries connections of returned sources that are still
// pending.
ItemCount MIDIGetNumberOfSources(void) {
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  registry.Refresh();
  return registry.Sources().size();
}

// The index applies to a fresh listing, not to the one MIDIGetNumberOfSources counted. If sources
// went away in between, an index past the end gives 0, so callers looping over the count have to
// expect it.
MIDIEndpointRef MIDIGetSource(ItemCount sourceIndex0) {
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  registry.Refresh();
  const auto& sources = registry.Sources();
  return sourceIndex0 < sources.size() ? sources[sourceIndex0] : 0;
}

// The source must be present, as of the last listing; no new one is made here. Connecting a pair
// that is already connected succeeds without doing anything, and the first connRefCon stays in
// force.
OSStatus MIDIPortConnectSource(MIDIPortRef portRef, MIDIEndpointRef sourceRef, void* connRefCon) {
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  MIDIObjectRecord* port = registry.Find(portRef);
  if (!port || !port->isPort) return kMIDIInvalidPort;
  MIDIObjectRecord* source = registry.FindPresent(sourceRef);
  if (!source || source->type != kMIDIObjectType_Source || !source->backend) return kMIDIUnknownEndpoint;
  if (port->connections.count(sourceRef)) return noErr;
  // A reference to the map slot, which the lookup creates as null if needed, so the assignment
  // below stores the new state for later connections to the same backend.
  void*& state = port->portStates[source->backend];
  if (!state) state = source->backend->CreatePortState(port->portInfo);
  if (!state) {
    // Takes the empty slot out again; the next attempt then asks the backend afresh.
    port->portStates.erase(source->backend);
    return kMIDINoConnection;
  }
  const OSStatus status = source->backend->Connect(state, source->key, connRefCon);
  // The connection is not recorded, so it will not be restored when the source returns. The port
  // state stays for the next attempt and is disposed by ReleasePort.
  if (status != noErr) return status;
  // This entry is what MapSource goes by to connect the port again, with the same refCon, after
  // the source has been away.
  port->connections[sourceRef] = connRefCon;
  return noErr;
}

// Works for a source that is away too, which keeps it from being connected again on its return.
// The backend's port state is kept even when this was its last connection.
OSStatus MIDIPortDisconnectSource(MIDIPortRef portRef, MIDIEndpointRef sourceRef) {
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  MIDIObjectRecord* port = registry.Find(portRef);
  if (!port || !port->isPort) return kMIDIInvalidPort;
  auto connection = port->connections.find(sourceRef);
  if (connection == port->connections.end()) return kMIDINoConnection;
  // Forgotten before the backend is asked: even if Disconnect fails and its status is returned,
  // the registry no longer counts the pair as connected.
  port->connections.erase(connection);
  MIDIObjectRecord* source = registry.Find(sourceRef);
  if (!source || !source->backend) return noErr;
  auto state = port->portStates.find(source->backend);
  if (state == port->portStates.end() || !state->second) return noErr;
  return source->backend->Disconnect(state->second, source->key);
}

// Tells two failures apart: a known property of another type, such as "uniqueID" asked for as a
// string, gives kMIDIWrongPropertyType, while a name the object does not have gives
// kMIDIUnknownProperty. The object is looked up as the last listing left it.
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, CFStringRef propertyID, CFStringRef* outString) {
  if (!outString) return paramErr;
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  MIDIObjectRecord* record = registry.FindPresent(object);
  if (!record) return kMIDIObjectNotFound;
  const std::string* value = nullptr;
  if (IsProperty(propertyID, kMIDIPropertyName)) {
    if (record->hasName) value = &record->name;
  } else if (IsProperty(propertyID, kMIDIPropertyDisplayName)) {
    if (record->hasDisplayName) value = &record->displayName;
  } else if (IsProperty(propertyID, kMIDIPropertyUniqueID) || IsProperty(propertyID, kMIDIPropertyConnectionUniqueID)) {
    return kMIDIWrongPropertyType;
  }
  if (!value) return kMIDIUnknownProperty;
  // A new string made under the Create rule: the caller owns it and releases it, and later
  // listings that rename the source do not alter it.
  CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, value->c_str(), kCFStringEncodingUTF8);
  if (!string) return memFullErr;
  *outString = string;
  return noErr;
}

OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, CFStringRef propertyID, SInt32* outValue) {
  if (!outValue) return paramErr;
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  MIDIObjectRecord* record = registry.FindPresent(object);
  if (!record) return kMIDIObjectNotFound;
  if (IsProperty(propertyID, kMIDIPropertyUniqueID)) {
    // Clients and ports never get an ID; their records hold 0, which is not passed off as one.
    if (record->isClient || record->isPort) return kMIDIUnknownProperty;
    *outValue = record->uniqueID;
    return noErr;
  }
  if (IsProperty(propertyID, kMIDIPropertyName) || IsProperty(propertyID, kMIDIPropertyDisplayName) ||
      IsProperty(propertyID, kMIDIPropertyConnectionUniqueID))
    return kMIDIWrongPropertyType;
  return kMIDIUnknownProperty;
}

// For a source with a device the data is four bytes, the device's unique ID with the high byte
// first; explicit connection data comes back as the backend gave it. A client can turn the four
// bytes back into an ID and pass it to MIDIObjectFindByUniqueID to reach the device.
OSStatus MIDIObjectGetDataProperty(MIDIObjectRef object, CFStringRef propertyID, CFDataRef* outData) {
  if (!outData) return paramErr;
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  MIDIObjectRecord* record = registry.FindPresent(object);
  if (!record) return kMIDIObjectNotFound;
  if (IsProperty(propertyID, kMIDIPropertyConnectionUniqueID)) {
    if (!record->hasConnectionData) return kMIDIUnknownProperty;
    // CFDataCreate copies the bytes, so the next Refresh may clear and refill the record's vector
    // while the caller still holds the data.
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, record->connectionData.data(),
                                  static_cast<CFIndex>(record->connectionData.size()));
    if (!data) return memFullErr;
    *outData = data;
    return noErr;
  }
  if (IsProperty(propertyID, kMIDIPropertyName) || IsProperty(propertyID, kMIDIPropertyDisplayName) ||
      IsProperty(propertyID, kMIDIPropertyUniqueID))
    return kMIDIWrongPropertyType;
  return kMIDIUnknownProperty;
}

// Finds sources that are present and devices, not clients or ports; an ID of 0 finds nothing.
// Either out pointer may be null, and on failure those given are set to 0 and
// kMIDIObjectType_Other.
OSStatus MIDIObjectFindByUniqueID(MIDIUniqueID uniqueID, MIDIObjectRef* outObject, MIDIObjectType* outObjectType) {
  MIDIRegistry& registry = MIDIRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex());
  MIDIObjectRecord* found = nullptr;
  if (!registry.FindByUniqueID(uniqueID, &found)) {
    if (outObject) *outObject = 0;
    if (outObjectType) *outObjectType = kMIDIObjectType_Other;
    return kMIDIObjectNotFound;
  }
  if (outObject) *outObject = found->ref;
  if (outObjectType) *outObjectType = found->type;
  return noErr;
}

}  // extern "C"
