// The desktop's file dialogs over QFileDialog, and the dialogs in their place.
#include "ui/FileDialogs.h"

#include <QFileDialog>
#include <QStringList>

#include "process/Application.h"
#include "ui/WindowFrame.h"
#include "ui/WindowImpl.h"

namespace tb::ui {
namespace {

// Shows the desktop's file dialogs through QFileDialog, or leaves the asking to a replacement.
// CurrentFileDialogs picks the replacement while one is set and the shared Desktop object
// otherwise.
QWidget* ParentOf(WindowRef window) { return window != nullptr && !window->disposed ? window->frame : nullptr; }

bool CanShowDialogs() {
  process::EnsureApplication();
  return process::HasRealDisplay();
}

class Desktop final : public FileDialogs {
 public:
  std::vector<std::string> ChooseFilesToOpen(WindowRef window, const QString& title, const QString& filter,
                                             const QString& folder) override {
    std::vector<std::string> chosen;
    // With no real display nothing is shown, and the empty result looks the same to the caller as
    // a cancelled dialog.
    if (!CanShowDialogs()) return chosen;
    for (const QString& path : QFileDialog::getOpenFileNames(ParentOf(window), title, folder, filter))
      chosen.push_back(path.toStdString());
    return chosen;
  }

  std::string ChooseFileToSave(WindowRef window, const QString& title, const QString& filter,
                               const QString& suggestion) override {
    if (!CanShowDialogs()) return {};
    return QFileDialog::getSaveFileName(ParentOf(window), title, suggestion, filter).toStdString();
  }
};

FileDialogs* gReplacement = nullptr;

}  // namespace

FileDialogs& DesktopFileDialogs() {
  static Desktop desktop;
  return desktop;
}

FileDialogs& CurrentFileDialogs() { return gReplacement != nullptr ? *gReplacement : DesktopFileDialogs(); }

// The replacement is not owned, so it must outlive its use here. The previous one is returned so
// that the caller can put it back; null restores the desktop's dialogs.
FileDialogs* ReplaceFileDialogs(FileDialogs* dialogs) {
  FileDialogs* before = gReplacement;
  gReplacement = dialogs;
  return before;
}

}  // namespace tb::ui
