/*
 * Turns the source lists of the enabled backends into objects that outlive a listing. Refresh asks
 * each backend in turn, MapSource finds or makes the record through mIdentities, and what was not
 * listed is only marked away, so its ref, unique ID and connections wait for its return. Changes
 * reach clients by another path: PostSetupCheck or a JACK event leads to CheckSetup, which
 * refreshes, compares with mToldSetup and calls the notify procs. The instance methods take no
 * lock themselves; the caller holds mutex(), while CheckSetup locks on its own and must be entered
 * without it.
 */
#include "midi/MIDIRegistry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <set>

#include "backends/Backends.h"
#include "process/MainThread.h"

namespace tb::midi {

// Zero is kept out because FindByUniqueID refuses it and Device reads it as "no ID wanted". The
// result is signed, so an ID can be negative: an empty identity leaves the start value 2166136261,
// which becomes -2128831035.
MIDIUniqueID StableUniqueID(const std::string& identity) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : identity) {
    hash ^= c;
    hash *= 16777619u;
  }
  if (hash == 0) hash = 1;
  return static_cast<MIDIUniqueID>(hash);
}

MIDIRegistry& MIDIRegistry::Get() {
  // Never destroyed: delivery threads may still be winding down at exit.
  static MIDIRegistry* registry = new MIDIRegistry(tb::backends::ProcessJack());
  return *registry;
}

namespace {

// A function-local list: registrations come from other libraries' static initializers.
std::mutex gRegisteredMutex;
std::vector<std::pair<const char*, MIDIRegistry::BackendMaker>>& Registered() {
  static std::vector<std::pair<const char*, MIDIRegistry::BackendMaker>> makers;
  return makers;
}

}  // namespace

void MIDIRegistry::RegisterBackend(const char* name, BackendMaker make) {
  std::lock_guard<std::mutex> lock(gRegisteredMutex);
  Registered().emplace_back(name, make);
}

namespace {

// True from the moment a check is posted until the main thread starts it; posts in between are
// dropped because that check will see their change too.
std::atomic<bool> gSetupCheckPosted{false};

void JackSessionChanged(tb::jack::SessionEvent event, void*) {
  using tb::jack::SessionEvent;
  if (event == SessionEvent::kBufferSizeChanged || event == SessionEvent::kServersChanged) return;
  if (event == SessionEvent::kConnected) {
    // The client is on a server again, maybe another one: a source of the same name there is
    // the one the ports were connected to, and is connected again.
    MIDIRegistry& registry = MIDIRegistry::Get();
    // Held for this block only: CheckSetup below takes the same mutex, which is not recursive, and
    // would deadlock.
    std::lock_guard<std::mutex> lock(registry.mutex());
    if (MIDIBackend* jack = registry.Backend("jack")) registry.SourcesAway(jack);
  }
  MIDIRegistry::CheckSetup();
}

}  // namespace

// ChooseBackends may hand mJack to the JACK backend, so the connection has to be in place before
// the body runs.
MIDIRegistry::MIDIRegistry(std::shared_ptr<tb::jack::JackConnection> jack) : mJack(std::move(jack)) {
  ChooseBackends();
  mJack->AddListener(&JackSessionChanged, nullptr);
}

void MIDIRegistry::PostSetupCheck() {
  if (gSetupCheckPosted.exchange(true)) return;
  const bool posted = tb::process::PostToMainThread([] {
    // Cleared before the look, not after it: a change that arrives while CheckSetup is listing
    // then posts another check instead of being lost.
    gSetupCheckPosted.store(false);
    CheckSetup();
  });
  if (!posted) gSetupCheckPosted.store(false);  // no event loop yet: nobody to tell
}

// One line-separated entry for each source in listing order, such as "1291845633\nKeys\nKeys" for
// the first ref. As the vectors are compared whole, a new order counts as a change, while a source
// that left and came back between two looks does not.
std::vector<std::string> MIDIRegistry::SetupNow() const {
  std::vector<std::string> setup;
  for (MIDIEndpointRef ref : mSources) {
    auto it = mObjects.find(ref);
    if (it == mObjects.end()) continue;
    setup.push_back(std::to_string(ref) + "\n" + it->second.name + "\n" + it->second.displayName);
  }
  return setup;
}

void MIDIRegistry::TakeSetupSnapshot() { mToldSetup = SetupNow(); }

void MIDIRegistry::CheckSetup() {
  MIDIRegistry& registry = Get();
  // The procs are copied under the lock and called after it is released, so a proc may call the
  // MIDI services, which lock the same mutex.
  std::vector<std::pair<MIDINotifyProc, void*>> told;
  {
    std::lock_guard<std::mutex> lock(registry.mMutex);
    registry.Refresh();
    std::vector<std::string> now = registry.SetupNow();
    if (now == registry.mToldSetup) return;
    registry.mToldSetup = std::move(now);
    for (const auto& [ref, record] : registry.mObjects)
      if (record.isClient && record.notifyProc) told.emplace_back(record.notifyProc, record.notifyRefCon);
  }
  const MIDINotification message{kMIDIMsgSetupChanged, sizeof(MIDINotification)};
  for (const auto& [proc, refCon] : told) proc(&message, refCon);
}

// The listing order is the order of `kinds`: jack, alsa, then registered backends as they
// registered. The environment variable only filters it.
void MIDIRegistry::ChooseBackends() {
  // JACK's is made with the connection below.
  std::vector<std::pair<const char*, BackendMaker>> kinds = {{"jack", nullptr}, {"alsa", MakeAlsaMIDIBackend}};
  {
    std::lock_guard<std::mutex> lock(gRegisteredMutex);
    kinds.insert(kinds.end(), Registered().begin(), Registered().end());
  }
  mBackends.clear();
  for (const auto& [name, make] : kinds) {
    if (!MIDIBackendEnabled(name)) continue;
    MIDIBackend* backend = nullptr;
    // A backend made earlier is taken again, so Reset can call this repeatedly without a second
    // instance of the same name.
    for (const auto& made : mMade)
      if (std::strcmp(made->Name(), name) == 0) backend = made.get();
    if (!backend) {
      mMade.push_back(make ? make() : MakeJackMIDIBackend(mJack));
      backend = mMade.back().get();
    }
    mBackends.push_back(backend);
  }
}

// Searches the enabled backends only; one that was made earlier but is now disabled gives null.
MIDIBackend* MIDIRegistry::Backend(const char* name) const {
  for (MIDIBackend* backend : mBackends)
    if (std::strcmp(backend->Name(), name) == 0) return backend;
  return nullptr;
}

MIDIObjectRecord* MIDIRegistry::Find(MIDIObjectRef ref) {
  auto it = mObjects.find(ref);
  return it == mObjects.end() ? nullptr : &it->second;
}

// Only sources are ever marked away, so clients, ports and devices pass here as long as they
// exist.
MIDIObjectRecord* MIDIRegistry::FindPresent(MIDIObjectRef ref) {
  MIDIObjectRecord* record = Find(ref);
  return record && record->present ? record : nullptr;
}

// Refs count upwards and are not handed out again, not even after Reset. The returned reference
// stays valid while other objects are created, since map elements do not move; it ends with Erase
// of this ref or with Reset.
MIDIObjectRecord& MIDIRegistry::Create(MIDIObjectType type) {
  const MIDIObjectRef ref = mNextRef++;
  MIDIObjectRecord& record = mObjects[ref];
  record.ref = ref;
  record.type = type;
  return record;
}

void MIDIRegistry::Erase(MIDIObjectRef ref) { mObjects.erase(ref); }

// With "alsa:Keys" taken, the next seeds tried are "alsa:Keys#1", then "alsa:Keys#2". Sources that
// are away still hold their IDs, so a newcomer cannot take one over.
MIDIUniqueID MIDIRegistry::UnusedUniqueID(const std::string& seed, MIDIObjectRef owner) const {
  // A collision with another object is resolved deterministically, so the same set of
  // names always gets the same IDs.
  MIDIUniqueID id = StableUniqueID(seed);
  for (int n = 1;; ++n) {
    bool taken = false;
    for (const auto& [ref, record] : mObjects) {
      if (ref != owner && record.uniqueID == id) {
        taken = true;
        break;
      }
    }
    if (!taken) return id;
    id = StableUniqueID(seed + "#" + std::to_string(n));
  }
}

// `name` and `wantedID` count only when the device is first made; a known identity returns the
// existing record unchanged. A `wantedID` of 0 derives the ID from the identity.
MIDIObjectRecord& MIDIRegistry::Device(const std::string& identity, const std::string& name, MIDIUniqueID wantedID) {
  auto it = mIdentities.find(identity);
  if (it != mIdentities.end()) {
    if (MIDIObjectRecord* record = Find(it->second)) {
      record->present = true;
      return *record;
    }
  }
  MIDIObjectRecord& device = Create(kMIDIObjectType_Device);
  device.hasName = device.hasDisplayName = !name.empty();
  device.name = device.displayName = name;
  device.uniqueID = wantedID ? wantedID : UnusedUniqueID(identity, device.ref);
  mIdentities[identity] = device.ref;
  return device;
}

void MIDIRegistry::MapSource(MIDIBackend* backend, const SourceDescription& description) {
  const std::string identity = std::string(backend->Name()) + ":" + description.key;
  MIDIObjectRecord* source = nullptr;
  bool returned = false;
  auto it = mIdentities.find(identity);
  if (it != mIdentities.end()) source = Find(it->second);
  if (source) {
    // Read before `present` is set below. A new record starts out present, so only a source that
    // was marked away counts as returned.
    returned = !source->present;
  } else {
    source = &Create(kMIDIObjectType_Source);
    source->backend = backend;
    source->key = description.key;
    // The ID is seeded by the name when there is one, while the identity uses the key: key
    // "seq1:out" with name "Keys" on alsa is found as "alsa:seq1:out" but gets its ID from
    // "alsa:Keys".
    const std::string& seedName = description.name.empty() ? description.key : description.name;
    source->uniqueID = UnusedUniqueID(std::string(backend->Name()) + ":" + seedName, source->ref);
    mIdentities[identity] = source->ref;
  }
  // From here on the record is overwritten at each listing, so renames show up; ref and unique ID
  // stay as first given.
  source->present = true;
  source->hasName = !description.name.empty();
  source->name = description.name;
  source->hasDisplayName = !description.displayName.empty();
  source->displayName = description.displayName;
  source->hasConnectionData = false;
  source->connectionData.clear();
  if (description.hasConnectionData) {
    source->hasConnectionData = true;
    source->connectionData = description.connectionData;
  } else if (!description.deviceName.empty()) {
    const MIDIObjectRecord& device =
        Device("device:" + std::string(backend->Name()) + ":" + description.deviceName, description.deviceName, 0);
    const auto id = static_cast<uint32_t>(device.uniqueID);
    source->hasConnectionData = true;
    // The device's ID with the high byte first: 0x12345678 gives 12 34 56 78.
    source->connectionData = {Byte(id >> 24), Byte(id >> 16), Byte(id >> 8), Byte(id)};
  }
  mSources.push_back(source->ref);

  // The flag outlives this listing and is cleared only when no Connect fails. A retry goes over
  // all connected ports again, including those that succeeded before, so a backend can see Connect
  // repeated for the same pair.
  if (returned) source->reconnectPending = true;
  if (source->reconnectPending) {
    // A re-plugged source: the ports that were connected to it get it back. A port that is
    // not ready yet (a client not active) is tried again at the next listing.
    bool done = true;
    for (auto& [ref, port] : mObjects) {
      if (!port.isPort) continue;
      auto connection = port.connections.find(source->ref);
      if (connection == port.connections.end()) continue;
      auto state = port.portStates.find(backend);
      if (state != port.portStates.end() && state->second &&
          backend->Connect(state->second, source->key, connection->second) != noErr)
        done = false;
    }
    source->reconnectPending = !done;
  }
}

void MIDIRegistry::Refresh() {
  std::set<MIDIObjectRef> listed;
  mSources.clear();
  std::vector<SourceDescription> descriptions;
  for (MIDIBackend* backend : mBackends) {
    descriptions.clear();
    backend->ListSources(descriptions);
    for (const SourceDescription& description : descriptions) MapSource(backend, description);
  }
  // Absent sources are marked after the mapping, because MapSource needs the flags of the previous
  // listing to notice a return.
  listed.insert(mSources.begin(), mSources.end());
  for (auto& [ref, record] : mObjects)
    if (record.type == kMIDIObjectType_Source && !listed.count(ref)) record.present = false;
}

// Only the flags change; connections and port states stay, and they are what MapSource uses to
// connect again.
void MIDIRegistry::SourcesAway(MIDIBackend* backend) {
  for (auto& [ref, record] : mObjects)
    if (record.type == kMIDIObjectType_Source && record.backend == backend) record.present = false;
}

// Also answers for a source that is away; 0 means the key was never mapped since the last Reset.
MIDIEndpointRef MIDIRegistry::SourceForKey(MIDIBackend* backend, const std::string& key) const {
  auto it = mIdentities.find(std::string(backend->Name()) + ":" + key);
  return it == mIdentities.end() ? 0 : it->second;
}

bool MIDIRegistry::FindByUniqueID(MIDIUniqueID id, MIDIObjectRecord** found) {
  if (id == 0) return false;
  for (auto& [ref, record] : mObjects) {
    if (record.present && !record.isClient && !record.isPort && record.uniqueID == id) {
      *found = &record;
      return true;
    }
  }
  return false;
}

// Sources are disconnected first because Disconnect needs the port state that is disposed
// afterwards. Find is used rather than FindPresent, so connections to sources that are away are
// undone as well.
void MIDIRegistry::ReleasePort(MIDIObjectRecord& port) {
  for (const auto& [sourceRef, connRefCon] : port.connections) {
    MIDIObjectRecord* source = Find(sourceRef);
    if (!source || !source->backend) continue;
    auto state = port.portStates.find(source->backend);
    if (state != port.portStates.end() && state->second) source->backend->Disconnect(state->second, source->key);
  }
  port.connections.clear();
  for (const auto& [backend, state] : port.portStates)
    if (state) backend->DisposePortState(state);
  port.portStates.clear();
}

void MIDIRegistry::Reset() {
  // Ports go first: ReleasePort looks up the source records, which the clearing below removes, and
  // the backends' Reset expects no ports to be left.
  for (auto& [ref, record] : mObjects)
    if (record.isPort) ReleasePort(record);
  mObjects.clear();
  mIdentities.clear();
  mSources.clear();
  mToldSetup.clear();
  for (const auto& backend : mMade) backend->Reset();
  ChooseBackends();
}

}  // namespace tb::midi
