// The process's list of output devices, built on first use and rebuilt on request.
#pragma once

#include "hardware/AudioDevice.h"
#include "toolbox/AudioHardware.h"

namespace tb::hardware {

// The device behind an id of the current list (or of an earlier list while someone holds it).
std::shared_ptr<AudioDevice> FindDevice(AudioDeviceID id);
AudioDeviceID DefaultOutputDevice();
// The Null Output of the current list (where a device that went away leaves its stream), else
// the default device.
AudioDeviceID NullOutputDevice();
// The first listed device of that name, or kAudioDeviceUnknown.
AudioDeviceID ListedDeviceNamed(const std::string& name);

// Told on the main thread when the list changed (a JACK server went or came), before the
// listeners of kAudioHardwarePropertyDevices: the output units move their streams first.
using DeviceListObserver = void (*)(void* context);
void AddDeviceListObserver(DeviceListObserver observer, void* context);
void RemoveDeviceListObserver(DeviceListObserver observer, void* context);

// The devices a backend offers now.
using DeviceFactory = std::vector<std::shared_ptr<AudioDevice>> (*)();
// A backend from outside the toolbox (the testing library's test devices), listed after JACK,
// ALSA and the null output when KORVANI_AUDIO_BACKENDS names it (or is unset). Register before
// the list is first used; the product itself registers none.
void RegisterDeviceBackend(const char* name, DeviceFactory devices);
// Shuts the JACK session down and builds the list anew from the environment; ids of the old
// list are refused from then on.
void RebuildDeviceList();

}  // namespace tb::hardware
