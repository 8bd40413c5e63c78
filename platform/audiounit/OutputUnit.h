// The hardware output unit 'auou'/'ahal'/'appl': pulls its input (bus 0, 32-bit float stereo)
// from the current device's audio thread and maps it onto the device's channels.
#pragma once

#include "toolbox/AudioHardware.h"
#include "toolbox/AudioUnit.h"

namespace tb::audiounit {

// True when unit is an open output unit.
bool IsOutputUnit(AudioUnit unit);
// Called on the main thread while the output unit switches devices with its stream stopped, so
// that the owner (the graph) agrees its formats with the new device before the stream restarts.
void SetOutputDeviceChangeHook(AudioUnit unit, void (*hook)(void* context), void* context);

}  // namespace tb::audiounit
