// Test hook of the preferences service.
#include "toolbox/testing/TestingPreferences.h"

#include "prefs/PreferencesReload.h"

extern "C" void TBPreferencesReload(void) { prefs::ReloadPreferences(); }
