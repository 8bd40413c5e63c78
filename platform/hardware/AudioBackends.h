// Which audio backends this process may use: $KORVANI_AUDIO_BACKENDS, a comma list of
// jack, alsa, null and registered backends' names (all of them when unset or empty).
#pragma once

namespace tb::hardware {

bool AudioBackendEnabled(const char* name);

}  // namespace tb::hardware
