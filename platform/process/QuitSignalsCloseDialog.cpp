// Quit signals that close a modal dialog: the handler only notes the signal; a timer on the
// dialog's own event loop closes it.
#include "process/QuitSignalsCloseDialog.h"

#include <QDialog>

namespace tb::process {
namespace {

volatile sig_atomic_t gSignal = 0;

void Note(int signal) { gSignal = signal; }

}  // namespace

QuitSignalsCloseDialog::QuitSignalsCloseDialog(QDialog& dialog) {
  gSignal = 0;
  struct sigaction action = {};
  action.sa_handler = Note;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) {
    sigaction(kSignals[i], nullptr, &mPrevious[i]);
    // A signal the process ignores (nohup's SIGHUP) stays ignored.
    if (mPrevious[i].sa_handler == SIG_IGN) continue;
    mCaught[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
  // As often as the main window looks, or more: quick for a person, asleep otherwise.
  mPoll.setInterval(100);
  QObject::connect(&mPoll, &QTimer::timeout, &dialog, [&dialog] {
    if (gSignal != 0) dialog.reject();
  });
  mPoll.start();
}

QuitSignalsCloseDialog::~QuitSignalsCloseDialog() {
  mPoll.stop();
  for (int i = 0; i < 3; ++i)
    if (mCaught[i]) sigaction(kSignals[i], &mPrevious[i], nullptr);
  if (const int signal = gSignal; signal != 0) {
    gSignal = 0;
    raise(signal);
  }
}

}  // namespace tb::process
