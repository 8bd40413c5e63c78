// The open-files dialog over QFileDialog, and the answers given ahead of time.
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QStringList>

#include <cstring>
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
std::optional<std::string> gNextSaveAnswer;
std::string gLastFilter;

}  // namespace

void AnswerNextOpenFilesDialog(std::vector<std::string> paths) { gNextAnswer = std::move(paths); }

void AnswerNextSaveFileDialog(std::string path) { gNextSaveAnswer = std::move(path); }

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

extern "C" OSStatus TBRunSaveFileDialog(WindowRef window, CFStringRef title, CFStringRef nameFilter,
                                        const char* suggestedName, char* outPath, UInt32 outSize) {
  if (outPath == nullptr || outSize == 0) return paramErr;
  const QString filter = nameFilter != nullptr ? TBStringToQString(nameFilter) : QString();
  tb::ui::gLastFilter = filter.toStdString();
  std::string chosen;
  if (tb::ui::gNextSaveAnswer) {
    chosen = std::move(*tb::ui::gNextSaveAnswer);
    tb::ui::gNextSaveAnswer.reset();
  } else {
    tb::process::EnsureApplication();
    if (!tb::process::HasRealDisplay()) return userCanceledErr;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    const QString proposed = QDir(folder).filePath(QString::fromUtf8(suggestedName != nullptr ? suggestedName : ""));
    QWidget* parent = window != nullptr && !window->disposed ? window->frame : nullptr;
    const QString caption = title != nullptr ? TBStringToQString(title) : QString();
    chosen = QFileDialog::getSaveFileName(parent, caption, proposed, filter).toStdString();
  }
  if (chosen.empty()) return userCanceledErr;
  if (chosen.size() + 1 > outSize) return paramErr;
  memcpy(outPath, chosen.c_str(), chosen.size() + 1);
  return noErr;
}
