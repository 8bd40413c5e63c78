/*
 * Each call first records what it was asked to offer, then returns the answer waiting for it or
 * passes the same arguments to the desktop's dialogs. An answer serves one call, and an empty one
 * still counts, since the optional is tested and not its content.
 */
#include "testing/AnsweredFileDialogs.h"

namespace tb::testing {

AnsweredFileDialogs& AnsweredFileDialogs::Get() {
  static AnsweredFileDialogs dialogs;
  return dialogs;
}

std::vector<std::string> AnsweredFileDialogs::ChooseFilesToOpen(WindowRef window, const QString& title,
                                                                const QString& filter, const QString& folder) {
  mLastOpenFilter = filter.toStdString();
  mLastOpenFolder = folder.toStdString();
  if (!mNextOpen) return ui::DesktopFileDialogs().ChooseFilesToOpen(window, title, filter, folder);
  std::vector<std::string> answer = std::move(*mNextOpen);
  // Moving from the value leaves the optional engaged; without the reset, later calls would never
  // reach the desktop's dialog.
  mNextOpen.reset();
  return answer;
}

std::string AnsweredFileDialogs::ChooseFileToSave(WindowRef window, const QString& title, const QString& filter,
                                                  const QString& suggestion) {
  mLastSaveSuggestion = suggestion.toStdString();
  if (!mNextSave) return ui::DesktopFileDialogs().ChooseFileToSave(window, title, filter, suggestion);
  std::string answer = std::move(*mNextSave);
  mNextSave.reset();
  return answer;
}

}  // namespace tb::testing
