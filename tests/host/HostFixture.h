// What the host tests share: a private preferences folder, the test components, test audio
// devices and virtual MIDI sources, and a host whose fields the tests may look at.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "host/HostMenus.h"
#include "host/MusicDeviceHosting.h"
#include "support/TempDir.h"
#include "support/TestDevices.h"
#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingMIDI.h"
#include "toolbox/testing/TestingPreferences.h"
#include "toolbox/testing/TestingUI.h"

namespace hosttest {

inline const std::string kComponentsA = KORVANI_TEST_COMPONENTS_DIR "/a";
inline const std::string kComponentsB = KORVANI_TEST_COMPONENTS_DIR "/b";

// The real host, with its fields in reach of the tests and its graph restarts counted.
class ProbeHost : public MusicDeviceHosting {
 public:
  void TargetUnitChanged() override {
    ++targetUnitChangedCalls;
    MusicDeviceHosting::TargetUnitChanged();
  }
  void TargetUnitWillChange() override {
    ++targetUnitWillChangeCalls;
    MusicDeviceHosting::TargetUnitWillChange();
  }

  int targetUnitChangedCalls = 0;
  int targetUnitWillChangeCalls = 0;
};

using testsupport::TestDevice;

// A test component library's counters, read through dlsym.
int ComponentCounter(const std::string& folder, const char* symbol);

// A standard MIDI file of format 1 with the given number of tracks, each holding one note.
std::string MakeSMF(int tracks);

class HostTest : public ::testing::Test {
 protected:
  HostTest();
  ~HostTest() override;

  // Declares the devices (only test devices are offered) and the installed components.
  void UseDevices(const std::vector<TestDevice>& devices);
  void UseComponents(const std::string& path);
  // The host as the entry point completes it, without running the event loop.
  ProbeHost* StartHost(bool withMenus = true);

  void SetPref(const char* key, const char* text);
  void SetIntPref(const char* key, SInt32 value);
  // What is on disk: the preferences are read again from their file.
  void ReloadPrefs() { TBPreferencesReload(); }
  std::string StringPref(const char* key);
  bool HasPref(const char* key);
  SInt32 IntPref(const char* key, bool* is32Bit = nullptr);

  AudioDeviceID DeviceNamed(const std::string& name);
  UInt32 DeviceBufferSize(AudioDeviceID device);
  // One cycle of the host's output device: the instrument takes its MIDI and renders.
  void RenderCycle(ProbeHost* host, UInt32 frames = 128);
  std::vector<std::string> MenuTitles(MenuID menu);
  std::vector<bool> MenuMarks(MenuID menu);
  MenuItemIndex ItemWithCommand(MenuID menu, MenuCommand command);

  testsupport::TempDir mConfig;
  testsupport::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", mConfig.path().c_str()};
  std::unique_ptr<testsupport::ScopedEnv> mComponentPath;
  std::unique_ptr<testsupport::TestDevices> mDevices;
};

}  // namespace hosttest
