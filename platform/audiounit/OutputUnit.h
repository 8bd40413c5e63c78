// The hardware output unit 'auou'/'ahal'/'appl': pulls its input (bus 0, 32-bit float stereo)
// from the current device's audio thread and maps it onto the device's channels.
#pragma once

#include <string>
#include <vector>

#include "toolbox/AudioHardware.h"
#include "toolbox/AudioUnit.h"

namespace tb::audiounit {

// True when unit is an open output unit.
bool IsOutputUnit(AudioUnit unit);
// Called on the main thread while the output unit switches devices with its stream stopped, so
// that the owner (the graph) agrees its formats with the new device before the stream restarts.
void SetOutputDeviceChangeHook(AudioUnit unit, void (*hook)(void* context), void* context);
// The names of the input's channels where it has more than two (empty: stereo). The unit renders
// that many from then on and gives the device as many as it takes (a JACK server one port each),
// mixing the rest into those it has. Main thread; a running stream is stopped and started again
// when the channels change.
void SetOutputChannelNames(AudioUnit unit, const std::vector<std::string>& names);

}  // namespace tb::audiounit
