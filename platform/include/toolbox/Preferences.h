// Application preferences: typed values per key, held in memory and written through on
// synchronise to $XDG_CONFIG_HOME/korvani/preferences.json (~/.config when unset).
#pragma once

#include "toolbox/CoreFoundation.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const CFStringRef kCFPreferencesCurrentApplication;

// Stores value (retained) under key; a null value removes the key. Held in memory only.
void CFPreferencesSetAppValue(CFStringRef key, CFTypeRef value, CFStringRef applicationID);
// A new reference to the stored value, or null. The caller releases it.
CFTypeRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
// The stored integer; 0 when absent or not an integer. The flag (may be null) tells which.
CFIndex CFPreferencesGetAppIntegerValue(CFStringRef key, CFStringRef applicationID,
                                        Boolean* keyExistsAndHasValidFormat);
// Writes the preferences through to the file atomically. False when they could not be written.
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

#ifdef __cplusplus
}
#endif
