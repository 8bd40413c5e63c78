// Menu and preference helpers shared by the host's MIDI, device and buffer-size code.
// Main thread only.
#pragma once

#include "toolbox/AudioHardware.h"
#include "toolbox/Menus.h"

// Keeps the first n items of menu and deletes every later one (n = 0 empties it).
void DeleteMenuItemsAfter(MenuRef menu, int n);
// Appends an item showing title literally (never parsed as menu-definition text) and returns
// its 1-based index. The caller keeps its reference to title.
MenuItemIndex AppendMenuItemWithTitle(MenuRef menu, CFStringRef title);
// Stores value as a 32-bit integer under key, in memory only (no synchronise).
void SetIntegerPref(CFStringRef key, SInt32 value);

// The device's name ('lnam') as a new string, or null when it has none.
CFStringRef CopyDeviceName(AudioDeviceID device);
// A string value of the application's preferences (a new reference), or null; a value of
// another type is not used.
CFStringRef CopyStringPref(CFStringRef key);
