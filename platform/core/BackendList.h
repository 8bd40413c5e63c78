// Which backends this process may use, from a comma list in the environment:
// KORVANI_AUDIO_BACKENDS (jack, alsa, null and registered backends' names) and
// KORVANI_MIDI_BACKENDS (jack, alsa and registered backends' names).
#pragma once

namespace tb::core {

// Whether name is in the comma list held by the environment variable (blanks around a name do
// not count); every name is when the variable is unset or empty.
bool BackendEnabled(const char* variable, const char* name);

inline bool AudioBackendEnabled(const char* name) { return BackendEnabled("KORVANI_AUDIO_BACKENDS", name); }
inline bool MIDIBackendEnabled(const char* name) { return BackendEnabled("KORVANI_MIDI_BACKENDS", name); }

}  // namespace tb::core
