// Forgetting the preferences held in memory, as if the process had just started: the next call
// reads the environment (XDG_CONFIG_HOME, HOME) and the file again. The testing library's
// TBPreferencesReload calls it; the product never does.
#pragma once

namespace prefs {

void ReloadPreferences();

}  // namespace prefs
