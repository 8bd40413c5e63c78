// Where the file dialogs' answers come from: the desktop's dialogs, unless other dialogs were
// put in their place (the testing library puts its answers there). Main thread.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "toolbox/Windows.h"

namespace tb::ui {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The files the user chose, over window (may be null), in the order chosen; none when cancelled.
  virtual std::vector<std::string> ChooseFilesToOpen(WindowRef window, const QString& title, const QString& filter,
                                                     const QString& folder) = 0;
  // The path the user chose; empty when cancelled.
  virtual std::string ChooseFileToSave(WindowRef window, const QString& title, const QString& filter,
                                       const QString& suggestion) = 0;
};

// The desktop's dialogs (QFileDialog). With no display to show them on (the offscreen
// platform) they answer as cancelled: nobody could answer them, and they would wait for ever.
FileDialogs& DesktopFileDialogs();
// The dialogs the toolbox's calls ask: the desktop's unless replaced.
FileDialogs& CurrentFileDialogs();
// Puts dialogs in the place of the current ones (null: the desktop's); returns those before.
FileDialogs* ReplaceFileDialogs(FileDialogs* dialogs);

}  // namespace tb::ui
