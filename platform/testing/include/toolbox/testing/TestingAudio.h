// Test hooks of the audio services: test devices are driven by the test itself, one cycle per
// call on the caller's thread, so that what they play is exact and deterministic.
#pragma once

#include "toolbox/AudioHardware.h"
#include "toolbox/ComponentPlugin.h"

#ifdef __cplusplus
extern "C" {
#endif

// Pulls one cycle of frames from the stream running on a test device and writes it interleaved
// (all output channels of all streams) to interleavedOut. Silence and kAudioHardwareNotRunningError
// when no stream runs; kAudioHardwareBadDeviceError for a device that is not a test device.
OSStatus TBTestDeviceRender(AudioDeviceID device, UInt32 frames, float* interleavedOut);
// The buffer size the device holds now (0 for an unknown device).
UInt32 TBTestDeviceBufferSize(AudioDeviceID device);
// True while a stream runs on the test device.
Boolean TBTestDeviceIsRunning(AudioDeviceID device);
// Pulls the device away (false: it reports not alive and its cycles stop) or brings it back.
OSStatus TBTestDeviceSetAlive(AudioDeviceID device, Boolean alive);
// The test device named name in the current list, or kAudioDeviceUnknown.
AudioDeviceID TBFindAudioDeviceNamed(const char* name);
// Re-reads the environment (KORVANI_AUDIO_BACKENDS, KORVANI_TEST_AUDIO_DEVICES, the JACK server)
// and rebuilds the device list. Ids of the old list are refused from then on.
void TBResetAudioHardware(void);
// Registers a component table from the calling program, listed after the built-in components
// (for tests and benchmarks that need a unit without installing a library).
void TBRegisterComponentList(const KvComponentList* list);

#ifdef __cplusplus
}
#endif
