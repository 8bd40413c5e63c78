// Asking the user for files to open: the desktop's file dialog.
#pragma once

#include "toolbox/Windows.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called once per chosen file with its absolute path (UTF-8), in the order the user chose.
typedef void (*TBChosenFileProc)(const char* path, void* refCon);

// Shows a modal dialog for choosing one or more existing files, over window (may be null),
// with title, offering the files nameFilter matches ("MIDI files (*.mid *.midi)"; several
// filters separated by ";;"; null: every file). Calls proc for each chosen file before it
// returns. userCanceledErr when the user chose none, and also when no display is there to show
// the dialog on (the offscreen platform).
OSStatus TBRunOpenFilesDialog(WindowRef window, CFStringRef title, CFStringRef nameFilter, TBChosenFileProc proc,
                              void* refCon);

#ifdef __cplusplus
}
#endif
