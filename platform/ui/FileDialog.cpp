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

std::optional<std::vector<std::string>> gNextAnswer;
std::string gLastFilter;

}  // namespace

void AnswerNextOpenFilesDialog(std::vector<std::string> paths) { gNextAnswer = std::move(paths); }

std::string LastOpenFilesDialogFilter() { return gLastFilter; }

}  // namespace tb::ui

extern "C" OSStatus TBRunOpenFilesDialog(WindowRef window, CFStringRef title, CFStringRef nameFilter,
                                         TBChosenFileProc proc, void* refCon) {
  if (proc == nullptr) return paramErr;
  const QString filter = nameFilter != nullptr ? TBStringToQString(nameFilter) : QString();
  tb::ui::gLastFilter = filter.toStdString();
  std::vector<std::string> chosen;
  if (tb::ui::gNextAnswer) {
    chosen = std::move(*tb::ui::gNextAnswer);
    tb::ui::gNextAnswer.reset();
  } else {
    tb::process::EnsureApplication();
    // Nobody could answer a dialog on the offscreen platform: it would wait for ever.
    if (!tb::process::HasRealDisplay()) return userCanceledErr;
    QWidget* parent = window != nullptr && !window->disposed ? window->frame : nullptr;
    const QString caption = title != nullptr ? TBStringToQString(title) : QString();
    for (const QString& path : QFileDialog::getOpenFileNames(parent, caption, QString(), filter))
      chosen.push_back(path.toStdString());
  }
  if (chosen.empty()) return userCanceledErr;
  for (const std::string& path : chosen) proc(path.c_str(), refCon);
  return noErr;
}
