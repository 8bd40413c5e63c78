// Application preferences: typed values per key, held in memory and written through on
// synchronise to $XDG_CONFIG_HOME/korvani/preferences.json (~/.config when unset).
#pragma once

#include "toolbox/CoreFoundation.h"
#include "toolbox/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

TB_API extern const CFStringRef kCFPreferencesCurrentApplication;

// Stores value (retained) under key; a null value removes the key. Held in memory only.
TB_API void CFPreferencesSetAppValue(CFStringRef key, CFTypeRef value, CFStringRef applicationID);
// A new reference to the stored value, or null. The caller releases it.
TB_API CFTypeRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
// The stored integer; 0 when absent or not an integer. The flag (may be null) tells which.
TB_API CFIndex CFPreferencesGetAppIntegerValue(CFStringRef key, CFStringRef applicationID,
                                               Boolean* keyExistsAndHasValidFormat);
// Writes the preferences through to the file atomically. False when they could not be written.
TB_API Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

// The application's folders, read from the environment at each call (a relative XDG value is
// not valid and is passed over), or null when no home folder is known. Caller releases.
// The folder of the preferences: $XDG_CONFIG_HOME/korvani (~/.config/korvani when unset).
TB_API CFStringRef TBCopyPreferencesFolderPath(void);
// The folder of the user's own data: $XDG_DATA_HOME/korvani (~/.local/share/korvani when unset).
TB_API CFStringRef TBCopyUserDataFolderPath(void);

#ifdef __cplusplus
}
#endif
