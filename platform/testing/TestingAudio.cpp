// Test hooks of the audio services: test devices driven one cycle at a time, the device list
// rebuilt from the environment, and component tables from the calling program.
#include "toolbox/testing/TestingAudio.h"

#include <string>
#include <vector>

#include "components/ComponentRegistry.h"
#include "hardware/DeviceList.h"
#include "testing/TestDevice.h"

using tb::hardware::FindDevice;
using tb::hardware::TestDevice;

namespace {

// Lets a calling program drive and inspect audio devices by AudioDeviceID. Each device hook looks
// the id up in the shared device list and holds the shared_ptr while it works. Rendering, the
// running state and the alive flag need a TestDevice, so an unknown id and a device of another
// kind fail the same cast. Buffer size and lookup by name accept whatever device is listed.
std::shared_ptr<TestDevice> FindTestDevice(AudioDeviceID id) {
  return std::dynamic_pointer_cast<TestDevice>(FindDevice(id));
}

}  // namespace

extern "C" {

OSStatus TBTestDeviceRender(AudioDeviceID id, UInt32 frames, float* interleavedOut) {
  auto device = FindTestDevice(id);
  if (!device) return kAudioHardwareBadDeviceError;
  return device->RenderCycle(frames, interleavedOut);
}

UInt32 TBTestDeviceBufferSize(AudioDeviceID id) {
  auto device = FindDevice(id);
  return device ? device->BufferSize() : 0;
}

Boolean TBTestDeviceIsRunning(AudioDeviceID id) {
  auto device = FindTestDevice(id);
  return device && device->Running();
}

OSStatus TBTestDeviceSetAlive(AudioDeviceID id, Boolean alive) {
  auto device = FindTestDevice(id);
  if (!device) return kAudioHardwareBadDeviceError;
  device->SetAlive(alive);
  return noErr;
}

// Names need not be unique: the first match in list order wins. A device that cannot give its name
// is passed over.
AudioDeviceID TBFindAudioDeviceNamed(const char* name) {
  if (!name) return kAudioDeviceUnknown;
  UInt32 size = 0;
  if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != noErr) return kAudioDeviceUnknown;
  std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
  if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids.data()) != noErr) return kAudioDeviceUnknown;
  // The second call writes back the size it filled, so ids beyond it are dropped if the list
  // shrank in between.
  ids.resize(size / sizeof(AudioDeviceID));
  for (AudioDeviceID id : ids) {
    std::string shown;
    auto device = FindDevice(id);
    if (device && device->Name(&shown) && shown == name) return id;
  }
  return kAudioDeviceUnknown;
}

void TBResetAudioHardware(void) { tb::hardware::RebuildDeviceList(); }

void TBRegisterComponentList(const KvComponentList* list) { tb::components::RegisterInProcessList(list); }

}  // extern "C"
