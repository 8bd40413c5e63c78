// The open-files dialog over QFileDialog, and the answers given ahead of time.
#include <QFileDialog>
#include <QStringList>

#include <optional>

#include "core/CoreObjects.h"
#include "process/Application.h"
#include "toolbox/FileDialog.h"
#include "ui/FileDialogAnswers.h"
#include "ui/WindowFrame.h"
#include "ui/WindowImpl.h"

namespace tb::ui {
namespace {

// Runs the open and save dialogs for the C functions, or answers them from paths stored
// beforehand. A stored answer serves one call: the run function moves it out and resets the
// optional, so the next call shows a dialog unless another answer is set. What was asked for is
// recorded before either way is taken, so the Last functions report answered dialogs as well as
// shown ones.
std::optional<std::vector<std::string>> gNextAnswer;
// Optional, because an empty path is itself an answer, a cancel, and must differ from no answer at
// all.
std::optional<std::string> gNextSaveAnswer;
std::string gLastFilter;
std::string gLastFolder;
std::string gLastSuggestion;

// A disposed window gives no parent, and the dialog then opens without one.
QWidget* ParentOf(WindowRef window) { return window != nullptr && !window->disposed ? window->frame : nullptr; }

QString TextOrEmpty(CFStringRef string) { return string != nullptr ? TBStringToQString(string) : QString(); }

}  // namespace

void AnswerNextOpenFilesDialog(std::vector<std::string> paths) { gNextAnswer = std::move(paths); }
void AnswerNextSaveFileDialog(std::string path) { gNextSaveAnswer = std::move(path); }

std::string LastOpenFilesDialogFilter() { return gLastFilter; }
std::string LastOpenFilesDialogFolder() { return gLastFolder; }
std::string LastSaveFileDialogSuggestion() { return gLastSuggestion; }

}  // namespace tb::ui

extern "C" OSStatus TBRunOpenFilesDialog(WindowRef window, CFStringRef title, CFStringRef nameFilter,
                                         TBChosenFileProc proc, void* refCon) {
  return TBRunOpenFilesDialogInFolder(window, title, nameFilter, nullptr, proc, refCon);
}

extern "C" OSStatus TBRunOpenFilesDialogInFolder(WindowRef window, CFStringRef title, CFStringRef nameFilter,
                                                 CFStringRef folder, TBChosenFileProc proc, void* refCon) {
  // Refused before anything is recorded or used up, so a stored answer is kept for the next call.
  if (proc == nullptr) return paramErr;
  const QString filter = tb::ui::TextOrEmpty(nameFilter);
  const QString start = tb::ui::TextOrEmpty(folder);
  tb::ui::gLastFilter = filter.toStdString();
  tb::ui::gLastFolder = start.toStdString();
  std::vector<std::string> chosen;
  if (tb::ui::gNextAnswer) {
    chosen = std::move(*tb::ui::gNextAnswer);
    // Moving the value out leaves the optional set; without the reset the next call would be
    // answered from it too.
    tb::ui::gNextAnswer.reset();
  } else {
    tb::process::EnsureApplication();
    // Nobody could answer a dialog on the offscreen platform: it would wait for ever.
    if (!tb::process::HasRealDisplay()) return userCanceledErr;
    for (const QString& path :
         QFileDialog::getOpenFileNames(tb::ui::ParentOf(window), tb::ui::TextOrEmpty(title), start, filter))
      chosen.push_back(path.toStdString());
  }
  // An empty answer and a dialog closed without a choice both end here, and proc is not called.
  if (chosen.empty()) return userCanceledErr;
  // Called once per path, in order. The text belongs to the local vector, so a callback that keeps
  // it past this function must copy it.
  for (const std::string& path : chosen) proc(path.c_str(), refCon);
  return noErr;
}

extern "C" OSStatus TBRunSaveFileDialog(WindowRef window, CFStringRef title, CFStringRef nameFilter,
                                        CFStringRef suggestedPath, CFStringRef* outPath) {
  if (outPath == nullptr) return paramErr;
  *outPath = nullptr;
  // The caller's string is already null here, so each cancelled return below leaves it null.
  const QString suggestion = tb::ui::TextOrEmpty(suggestedPath);
  tb::ui::gLastSuggestion = suggestion.toStdString();
  std::string chosen;
  if (tb::ui::gNextSaveAnswer) {
    chosen = std::move(*tb::ui::gNextSaveAnswer);
    tb::ui::gNextSaveAnswer.reset();
  } else {
    tb::process::EnsureApplication();
    if (!tb::process::HasRealDisplay()) return userCanceledErr;
    chosen = QFileDialog::getSaveFileName(tb::ui::ParentOf(window), tb::ui::TextOrEmpty(title), suggestion,
                                          tb::ui::TextOrEmpty(nameFilter))
                 .toStdString();
  }
  if (chosen.empty()) return userCanceledErr;
  *outPath = TBStringCreateWithUtf8(chosen);
  // A path that gives no string is reported as an error, so noErr always comes with a string.
  return *outPath != nullptr ? noErr : paramErr;
}
