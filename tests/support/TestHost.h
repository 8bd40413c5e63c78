// A concrete host for the tests of the host's own part: no player and no graph of its own;
// a test hands it an instrument unit itself, and looks at its fields. Never deleted: the
// application object's destructor ends the process.
#pragma once

#include <mutex>
#include <set>

#include "host/Korvani.h"
#include "midi/MIDIRegistry.h"

namespace testsupport {

class TestHost : public Korvani {
 public:
  void TargetUnitChanged() override { ++targetUnitChangedCalls; }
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

  // The sources the input port is connected to now, as the MIDI services hold them.
  std::set<MIDIEndpointRef> Connected() const {
    std::set<MIDIEndpointRef> connected;
    auto& registry = tb::midi::MIDIRegistry::Get();
    std::lock_guard<std::mutex> lock(registry.mutex());
    if (auto* record = registry.Find(const_cast<TestHost*>(this)->MIDIInput().Port()))
      for (const auto& [source, refCon] : record->connections) connected.insert(source);
    return connected;
  }

  int targetUnitChangedCalls = 0;
};

}  // namespace testsupport
