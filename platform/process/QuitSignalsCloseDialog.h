// While a modal dialog waits for its button, Ctrl+C (SIGINT), SIGTERM and SIGHUP close it, as
// they quit the main window; afterwards the signal goes on to the handler that was there before
// (the program's own quit, or the default end of the process).
#pragma once

#include <QTimer>
#include <signal.h>

class QDialog;

namespace tb::process {

class QuitSignalsCloseDialog {
 public:
  explicit QuitSignalsCloseDialog(QDialog& dialog);
  // Puts the previous handlers back and hands them the signal that closed the dialog.
  ~QuitSignalsCloseDialog();
  QuitSignalsCloseDialog(const QuitSignalsCloseDialog&) = delete;
  QuitSignalsCloseDialog& operator=(const QuitSignalsCloseDialog&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction mPrevious[3] = {};
  bool mCaught[3] = {};  // whether each signal is ours while the dialog shows
  QTimer mPoll;
};

}  // namespace tb::process
