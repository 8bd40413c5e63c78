// Every MIDI object of the process (clients, ports, sources, devices) under a stable ref, and
// the mapping of what the backends see onto them. Main-thread side only: the delivery paths
// never touch the registry, so its lock is never taken where packets flow.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jack/JackConnection.h"
#include "midi/MIDIBackend.h"

namespace tb::midi {

struct MIDIObjectRecord {
  MIDIObjectRef ref = 0;
  MIDIObjectType type = kMIDIObjectType_Other;
  bool isClient = false;
  bool isPort = false;
  bool present = true;            // sources and devices: seen at the last listing
  bool reconnectPending = false;  // sources: came back; their ports' connections are being restored
  bool hasName = false;
  std::string name;
  bool hasDisplayName = false;
  std::string displayName;
  MIDIUniqueID uniqueID = 0;
  bool hasConnectionData = false;
  std::vector<Byte> connectionData;
  MIDIBackend* backend = nullptr;  // sources: the backend that lists them
  std::string key;                 // sources: the backend's identity of the source
  // Clients: their ports. Ports: their client, what delivery needs, the backends' sides of the
  // port and the connected sources with their connection refCons.
  std::vector<MIDIPortRef> ports;
  MIDIClientRef client = 0;
  // Clients: told on the main thread when the sources change.
  MIDINotifyProc notifyProc = nullptr;
  void* notifyRefCon = nullptr;
  InputPortInfo portInfo;
  std::map<MIDIBackend*, void*> portStates;
  std::map<MIDIEndpointRef, void*> connections;
};

// A stable 32-bit hash (FNV-1a) of an identity; never 0.
MIDIUniqueID StableUniqueID(const std::string& identity);

class MIDIRegistry {
 public:
  using BackendMaker = std::unique_ptr<MIDIBackend> (*)();

  // The one registry, made with the enabled backends on first use.
  static MIDIRegistry& Get();
  // A backend from outside the toolbox (the testing library's virtual sources), listed after
  // jack and alsa when KORVANI_MIDI_BACKENDS names it (or is unset). Register before the MIDI
  // services are first used; the product itself registers none.
  static void RegisterBackend(const char* name, BackendMaker make);

  std::mutex& mutex() { return mMutex; }
  // The JACK connection the JACK MIDI backend was handed (the process's).
  tb::jack::JackConnection& Jack() const { return *mJack; }

  MIDIObjectRecord* Find(MIDIObjectRef ref);
  MIDIObjectRecord* FindPresent(MIDIObjectRef ref);
  MIDIObjectRecord& Create(MIDIObjectType type);
  void Erase(MIDIObjectRef ref);

  // Lists every backend's sources now and maps them onto objects: a source keeps its ref and
  // unique ID while it is away and gets them back when it returns (and its connections too).
  void Refresh();
  const std::vector<MIDIEndpointRef>& Sources() const { return mSources; }
  // Takes the backend's sources as away: at the next listing those still there count as come
  // back, and the ports connected to them are connected again (the backend now sees another
  // server's sources, of which the ports know nothing).
  void SourcesAway(MIDIBackend* backend);
  MIDIEndpointRef SourceForKey(MIDIBackend* backend, const std::string& key) const;
  // A device object (the hardware behind sources, or one made by a test) by identity.
  MIDIObjectRecord& Device(const std::string& identity, const std::string& name, MIDIUniqueID wantedID);
  bool FindByUniqueID(MIDIUniqueID id, MIDIObjectRecord** found);

  // Disconnects and forgets the port's backend sides; the port object itself stays.
  void ReleasePort(MIDIObjectRecord& port);
  // Disposes every client and port, forgets every object, resets the backends and takes up
  // KORVANI_MIDI_BACKENDS anew (tests).
  void Reset();

  MIDIBackend* Backend(const char* name) const;

  // The sources may have changed (a JACK port came or went, an ALSA announcement, a virtual
  // source): from any thread, the main thread looks soon; several calls make one look.
  static void PostSetupCheck();
  // Main thread, registry not locked: lists the sources, and when they differ from what the
  // clients were last told (refs, names), sends each client with a notify proc
  // kMIDIMsgSetupChanged.
  static void CheckSetup();
  // With the registry locked: what the clients are told from now on is compared with now.
  void TakeSetupSnapshot();

 private:
  explicit MIDIRegistry(std::shared_ptr<tb::jack::JackConnection> jack);
  MIDIUniqueID UnusedUniqueID(const std::string& seed, MIDIObjectRef owner) const;
  void ChooseBackends();
  void MapSource(MIDIBackend* backend, const SourceDescription& description);

  std::shared_ptr<tb::jack::JackConnection> mJack;
  std::mutex mMutex;
  // Every backend made so far, kept for the life of the process (their threads may hold them),
  // and those KORVANI_MIDI_BACKENDS enables, in listing order.
  std::vector<std::unique_ptr<MIDIBackend>> mMade;
  std::vector<MIDIBackend*> mBackends;
  std::map<MIDIObjectRef, MIDIObjectRecord> mObjects;
  std::map<std::string, MIDIObjectRef> mIdentities;  // "<backend>:<key>" and "device:<name>"
  std::vector<MIDIEndpointRef> mSources;
  std::vector<std::string> SetupNow() const;
  std::vector<std::string> mToldSetup;  // the sources as the clients were last told them
  MIDIObjectRef mNextRef = 0x4D000001;  // far from small integers that callers might mistake for refs
};

// The JACK ports of the MIDI input ports on the client of `jack`.
std::unique_ptr<MIDIBackend> MakeJackMIDIBackend(std::shared_ptr<tb::jack::JackConnection> jack);
std::unique_ptr<MIDIBackend> MakeAlsaMIDIBackend();

}  // namespace tb::midi
