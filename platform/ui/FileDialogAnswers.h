// Answers for the file dialogs given ahead of time (by the testing library), so that a
// dialog is answered without being shown. Main thread.
#pragma once

#include <string>
#include <vector>

namespace tb::ui {

// The next dialog returns these paths (none: as if cancelled) instead of showing itself.
void AnswerNextOpenFilesDialog(std::vector<std::string> paths);
// The name filter of the last dialog asked for, shown or answered.
std::string LastOpenFilesDialogFilter();
// The next save dialog returns this path (empty: as if cancelled) instead of showing itself.
void AnswerNextSaveFileDialog(std::string path);
// The folder the last open dialog showed first, and the path the last save dialog offered.
std::string LastOpenFilesDialogFolder();
std::string LastSaveFileDialogSuggestion();

}  // namespace tb::ui
