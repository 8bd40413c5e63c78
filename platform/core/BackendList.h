// Which backends this process may use, from a comma list in the environment:
// KORVANI_AUDIO_BACKENDS (jack, alsa, null and registered backends' names) and
// KORVANI_MIDI_BACKENDS (jack, alsa and registered backends' names); and which JACK servers:
// JACK_DEFAULT_SERVER and KORVANI_JACK_SERVERS.
#pragma once

#include <string>

namespace tb::core {

// Whether name is in the comma list held by the environment variable (blanks around a name do
// not count); every name is when the variable is unset or empty.
bool BackendEnabled(const char* variable, const char* name);

inline bool AudioBackendEnabled(const char* name) { return BackendEnabled("KORVANI_AUDIO_BACKENDS", name); }
inline bool MIDIBackendEnabled(const char* name) { return BackendEnabled("KORVANI_MIDI_BACKENDS", name); }

// The server JACK_DEFAULT_SERVER names; empty when it is unset or empty (JACK's own default).
std::string JackDefaultServer();
// Whether the JACK server `name` may be offered besides the default one and the one the client
// is on: KORVANI_JACK_SERVERS, when set (also empty), is the comma list of the only ones.
bool JackServerOffered(const std::string& name);

}  // namespace tb::core
