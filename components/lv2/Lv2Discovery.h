// Building the list of installed LV2 instruments: every bundle of the search path read into a
// lilv world of its own, freed again when the list is made. An instrument is a plug-in of LV2's
// instrument class, or one with a MIDI input and an audio output and no audio input; effects
// that take MIDI are not listed. A plug-in that cannot be used (its data, its library, a feature
// or a port the bridge does not offer) is left out with one warning on standard error naming it.
#pragma once

#include <string>
#include <vector>

#include "Lv2World.h"

namespace lv2bridge {

// The usable instruments of these folders, sorted by name, each with its identity.
std::vector<Lv2Plugin> DiscoverInstruments(const std::vector<std::string>& searchPath);

}  // namespace lv2bridge
