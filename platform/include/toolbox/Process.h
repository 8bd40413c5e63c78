// The process: alerts, ending the program, and reporting errors to the user.
#pragma once

#include "toolbox/CoreFoundation.h"
#include "toolbox/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

// An audible alert (the display's bell when there is one).
TB_API void SysBeep(short duration);
// Ends the process, after the toolbox has stopped audio and MIDI, with the status set by
// TBSetExitStatus (0 unless set). Does not return.
[[noreturn]] TB_API void ExitToShell(void);
TB_API void TBSetExitStatus(int status);
// Ends the process like ExitToShell, with the given status.
[[noreturn]] TB_API void TBExitProcess(int status);
// Tells the user of an error: one line on standard error, and a modal dialog when a real
// display is there (never under the offscreen platform). explanation may be null.
TB_API void ShowErrorAlert(CFStringRef message, CFStringRef explanation);

#ifdef __cplusplus
}
#endif
