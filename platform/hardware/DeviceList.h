// The process's list of output devices, built on first use and rebuilt by TBResetAudioHardware.
#pragma once

#include "hardware/AudioDevice.h"
#include "toolbox/AudioHardware.h"

namespace tb::hardware {

// The device behind an id of the current list (or of an earlier list while someone holds it).
std::shared_ptr<AudioDevice> FindDevice(AudioDeviceID id);
AudioDeviceID DefaultOutputDevice();

}  // namespace tb::hardware
