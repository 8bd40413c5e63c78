// The small interface every MIDI backend (JACK, ALSA sequencer, registered ones) implements. The
// registry (MIDIRegistry) owns the objects and their refs; a backend only lists what it sees
// and moves packets. Every call is made on the main thread with the registry locked.
#pragma once

#include <string>
#include <vector>

#include "core/BackendList.h"
#include "toolbox/MIDIServices.h"

namespace tb::midi {

// One source as a backend sees it; MapSources turns these into registry objects.
struct SourceDescription {
  std::string key;          // stable identity within the backend ("seq1:out")
  std::string name;         // kMIDIPropertyName; empty when the source has none
  std::string displayName;  // kMIDIPropertyDisplayName; empty when the source has none
  // The hardware behind the source (a JACK alias, an ALSA card): becomes a device object whose
  // unique ID the source's connection data names. Empty when there is none.
  std::string deviceName;
  // Connection data given explicitly (the testing library's virtual sources); used as it stands,
  // not built from deviceName.
  bool hasConnectionData = false;
  std::vector<Byte> connectionData;
};

// What a backend needs of an input port to deliver to it.
struct InputPortInfo {
  MIDIPortRef ref = 0;
  std::string name;
  MIDIReadProc readProc = nullptr;
  void* refCon = nullptr;
};

class MIDIBackend {
 public:
  virtual ~MIDIBackend() = default;
  virtual const char* Name() const = 0;
  // Appends the sources present now, in a stable order.
  virtual void ListSources(std::vector<SourceDescription>& out) = 0;
  // The backend's side of an input port, made on the first connection to one of its sources.
  // Null when the backend cannot take one now.
  virtual void* CreatePortState(const InputPortInfo& port) = 0;
  // When it returns, the port's read proc is not running for this backend and will not be
  // called again by it.
  virtual void DisposePortState(void* state) = 0;
  virtual OSStatus Connect(void* state, const std::string& sourceKey, void* connRefCon) = 0;
  virtual OSStatus Disconnect(void* state, const std::string& sourceKey) = 0;
  // Forgets everything the backend made for tests (virtual sources); ports are gone already.
  virtual void Reset() {}
};

// The backends enabled by KORVANI_MIDI_BACKENDS (comma list of jack, alsa and registered
// backends' names; all when unset or empty), in that order.
using tb::core::MIDIBackendEnabled;

}  // namespace tb::midi
