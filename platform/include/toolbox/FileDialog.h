// Asking the user for files to open, or for where to save one: the desktop's file dialogs.
#pragma once

#include "toolbox/Export.h"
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
TB_API OSStatus TBRunOpenFilesDialog(WindowRef window, CFStringRef title, CFStringRef nameFilter, TBChosenFileProc proc,
                                     void* refCon);
// The same dialog, showing folder (an absolute path; null: the current folder) first.
TB_API OSStatus TBRunOpenFilesDialogInFolder(WindowRef window, CFStringRef title, CFStringRef nameFilter,
                                             CFStringRef folder, TBChosenFileProc proc, void* refCon);
// Shows a modal dialog for choosing where to save a file, over window (may be null), with
// title, offering nameFilter, starting at suggestedPath (an absolute path whose folder is shown
// and whose last part is offered as the name; may be null). The dialog asks before an existing
// file is replaced. noErr and the chosen absolute path (a new string) in *outPath;
// userCanceledErr when the user chose none, and when no display is there (as above).
TB_API OSStatus TBRunSaveFileDialog(WindowRef window, CFStringRef title, CFStringRef nameFilter,
                                    CFStringRef suggestedPath, CFStringRef* outPath);

#ifdef __cplusplus
}
#endif
