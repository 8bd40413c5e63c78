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

// An instrument that is installed but cannot be used, and why ("its library does not load (...)").
struct Lv2Skipped {
  std::string uri, name;  // the name is the URI when its data cannot be read
  CodePair codes;         // the codes it would have had (before any collision)
  std::string why;
  bool operator==(const Lv2Skipped&) const = default;
};

struct Lv2Listing {
  std::vector<Lv2Plugin> plugins;  // sorted by name, each with its identity
  std::vector<Lv2Skipped> skipped;
};

// The instruments of these folders, the usable ones and the others.
Lv2Listing DiscoverInstruments(const std::vector<std::string>& searchPath);

}  // namespace lv2bridge
