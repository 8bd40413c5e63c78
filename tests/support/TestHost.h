// A concrete host for the MIDI input tests: no player, no graph; the tests hand it an
// instrument unit themselves. Never deleted: the application object's destructor ends the process.
#pragma once

#include <set>

#include "host/Korvani.h"
#include "midi/MIDIRegistry.h"

namespace hostmiditest {

class TestHost : public Korvani {
 public:
  void TargetUnitChanged() override {}
  void TargetUnitWillChange() override {}
  void OpenFile(const FSRef&) override {}
  SInt32 GetNumComponentTypes() override { return 1; }
  OSType GetComponentType(SInt32) override { return 'aumu'; }
  OSStatus StopPlayer() override { return noErr; }
  OSStatus StartPlayer() override { return noErr; }
  bool HasPlayer() override { return false; }
  bool IsPlaying() override { return false; }
  CAFileChooser* CreateFileChooser(XWindow*) override { return nullptr; }
  void FileChosen(const FSRef&) override {}

  SInt32 source() const { return mMIDISource; }
  MIDIClientRef client() const { return mMIDIClient; }
  MIDIPortRef port() const { return mMIDIPort; }
  std::atomic<AudioUnit>& unit() { return mUnit; }

  // The sources the input port is connected to now, as the MIDI services hold them.
  std::set<MIDIEndpointRef> Connected() const {
    std::set<MIDIEndpointRef> connected;
    auto& registry = tb::midi::MIDIRegistry::Get();
    std::lock_guard<std::mutex> lock(registry.mutex());
    if (auto* record = registry.Find(mMIDIPort))
      for (const auto& [source, refCon] : record->connections) connected.insert(source);
    return connected;
  }
};

}  // namespace hostmiditest
