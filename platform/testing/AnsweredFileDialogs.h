// The file dialogs as the tests have them: an answer given ahead of time is taken instead of
// showing the dialog (the desktop's dialogs are asked when none was given), and what the last
// dialog was asked to offer is kept for the tests to look at. Main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/FileDialogs.h"

namespace tb::testing {

class AnsweredFileDialogs final : public ui::FileDialogs {
 public:
  // The one the testing library puts in the place of the desktop's dialogs when it is loaded.
  static AnsweredFileDialogs& Get();

  std::vector<std::string> ChooseFilesToOpen(WindowRef window, const QString& title, const QString& filter,
                                             const QString& folder) override;
  std::string ChooseFileToSave(WindowRef window, const QString& title, const QString& filter,
                               const QString& suggestion) override;

  // The next open dialog returns these paths (none: as if cancelled) without being shown.
  void AnswerNextOpen(std::vector<std::string> paths) { mNextOpen = std::move(paths); }
  // The next save dialog returns this path (empty: as if cancelled) without being shown.
  void AnswerNextSave(std::string path) { mNextSave = std::move(path); }

  // The name filter and the folder the last open dialog offered, the path the last save
  // dialog offered; shown or answered.
  const std::string& lastOpenFilter() const { return mLastOpenFilter; }
  const std::string& lastOpenFolder() const { return mLastOpenFolder; }
  const std::string& lastSaveSuggestion() const { return mLastSaveSuggestion; }

 private:
  std::optional<std::vector<std::string>> mNextOpen;
  std::optional<std::string> mNextSave;
  std::string mLastOpenFilter;
  std::string mLastOpenFolder;
  std::string mLastSaveSuggestion;
};

}  // namespace tb::testing
