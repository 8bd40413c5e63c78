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

// Shows a modal dialog for choosing where to save a file, proposing suggestedName in the
// user's music folder (the home folder when there is none), offering nameFilter. On noErr the
// chosen absolute path (UTF-8) is in outPath; userCanceledErr when the user cancelled or no
// display is there; paramErr when the path does not fit in outSize bytes.
OSStatus TBRunSaveFileDialog(WindowRef window, CFStringRef title, CFStringRef nameFilter, const char* suggestedName,
                             char* outPath, UInt32 outSize);

#ifdef __cplusplus
}
#endif
