// Test audio devices only (no JACK, ALSA or null output), declared through the environment for
// the life of the object, as the toolbox's test backend reads them.
#pragma once

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/testing/TestingAudio.h"

namespace testsupport {

// One test device, for the declarations that need no more than this.
struct TestDevice {
  std::string name;  // empty: the device has no name
  std::vector<unsigned> outputs;
  std::vector<unsigned> inputs;
  std::vector<unsigned> refusedBufferSizes;
};

class TestDevices {
 public:
  // The declaration as JSON ([{"name": "Test A", "outputs": [2], "buffer": 64}, ...]).
  explicit TestDevices(const std::string& json);
  explicit TestDevices(const std::vector<TestDevice>& devices);
  TestDevices(const TestDevices&) = delete;
  TestDevices& operator=(const TestDevices&) = delete;

  AudioDeviceID Find(const char* name) const { return TBFindAudioDeviceNamed(name); }
  static std::string Json(const std::vector<TestDevice>& devices);

 private:
  ScopedEnv mBackends;
  ScopedEnv mDevices;
};

}  // namespace testsupport
