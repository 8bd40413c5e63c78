// Test hook of the preferences service.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Forgets the in-memory preferences and the warnings already given, as if the process had
// just started: the next call reads the environment (XDG_CONFIG_HOME, HOME) and the file again.
void TBPreferencesReload(void);

#ifdef __cplusplus
}
#endif
