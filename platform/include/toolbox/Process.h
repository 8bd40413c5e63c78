// The process: alerts, ending the program, and reporting errors to the user.
#pragma once

#include "toolbox/CoreFoundation.h"

#ifdef __cplusplus
extern "C" {
#endif

// An audible alert (the display's bell when there is one).
void SysBeep(short duration);
// Ends the process at once, after the toolbox has stopped audio and MIDI. Does not return.
[[noreturn]] void ExitToShell(void);
// Tells the user of an error: one line on standard error, and a modal dialog when a real
// display is there (never under the offscreen platform). explanation may be null.
void ShowErrorAlert(CFStringRef message, CFStringRef explanation);

#ifdef __cplusplus
}
#endif
