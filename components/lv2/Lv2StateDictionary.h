// The plug-in's state as the unit's class info: a property-list dictionary that the host stores
// as JSON and gives back after a restart.
//
//   version     1
//   plugin      the plug-in's URI (a state of another plug-in is refused)
//   ports       { port symbol: value } of every control input
//   properties  { key URI: { type: atom type URI, value: text | number | data, flags: LV2 state flags } }
//   preset      the number of the factory preset last chosen, -1 for none
//
// Text goes for atom:String, atom:Path (the abstract path the plug-in gave), atom:URI and
// atom:URID (the URI itself, mapped again on restore); numbers for atom:Int, Long, Float, Double
// and Bool; data for any other POD value.
#pragma once

#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <map>
#include <string>
#include <vector>

#include "toolbox/CoreFoundation.h"

namespace lv2bridge {

// One stored property, in the form the plug-in hands it over (value bytes, its type URI).
struct StateProperty {
  std::string type;
  std::vector<uint8_t> value;
  uint32_t flags = 0;
};

struct StateContent {
  std::string plugin;
  std::map<std::string, float> ports;
  std::map<std::string, StateProperty> properties;  // by key URI
  int preset = -1;
};

// The dictionary of a state (a new reference).
CFDictionaryRef CopyStateDictionary(const StateContent& state);
// Reads a state dictionary that came from outside (a stored file). The toolbox's dictionaries
// are looked up by key, so ports and properties are read by the names the caller asks for.
class StateReader {
 public:
  // False, with why, when value is not a state dictionary of the bridge (the plug-in and
  // preset are read here).
  bool Open(CFTypeRef value, std::string* why);
  const std::string& plugin() const { return mPlugin; }
  int preset() const { return mPreset; }
  // The stored value of a control input, false when there is none (or it is not a number).
  bool Port(const std::string& symbol, float* value) const;
  // The stored property in the form the plug-in takes it, false when absent or malformed.
  bool Property(const std::string& key, StateProperty* property) const;

 private:
  CFDictionaryRef mPorts = nullptr;  // not retained: inside the dictionary given to Open
  CFDictionaryRef mProperties = nullptr;
  std::string mPlugin;
  int mPreset = -1;
};

// The value bytes of an atom of the given type that the store callback of LV2 state may keep,
// or false when it cannot be kept portably (LV2_STATE_ERR_BAD_FLAGS then).
bool Storable(const std::string& type, const void* value, size_t size, uint32_t flags);

}  // namespace lv2bridge
