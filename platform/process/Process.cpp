// Beeps, error alerts and the end of the process.
#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "core/CoreObjects.h"
#include "process/BeepCount.h"
#include "process/ErrorReport.h"
#include "process/QuitSignalsCloseDialog.h"
#include "process/Shutdown.h"
#include "toolbox/Process.h"
#include "process/Application.h"
#include "toolbox/TerminalText.h"

namespace tb::process {
namespace {

std::atomic<unsigned> gBeeps{0};
// Stays 0 unless TBSetExitStatus is called. ExitToShell reads it; TBExitProcess takes its status
// as an argument instead.
std::atomic<int> gExitStatus{0};
std::mutex gHooksMutex;
std::vector<void (*)()> gHooks;

}  // namespace

void AddShutdownHook(void (*hook)()) {
  std::lock_guard<std::mutex> lock(gHooksMutex);
  if (gHooks.empty()) {
    // RunShutdownHooks empties the list, so it can be empty again on a later call; the flag keeps
    // the atexit registration to one. It is read and written with gHooksMutex held.
    static bool registered = false;
    if (!registered) {
      registered = true;
      std::atexit(RunShutdownHooks);
    }
  }
  gHooks.push_back(hook);
}

void RunShutdownHooks() {
  // Takes one hook at a time and calls it with the mutex released, so a hook may itself call
  // AddShutdownHook without deadlocking; the added hook runs next. Hooks added as A, B, C run as
  // C, B, A. Each is popped before its call, so a second run, such as the one at exit, finds
  // nothing left to repeat.
  for (;;) {
    void (*hook)() = nullptr;
    {
      std::lock_guard<std::mutex> lock(gHooksMutex);
      if (gHooks.empty()) return;
      hook = gHooks.back();
      gHooks.pop_back();
    }
    hook();
  }
}

unsigned BeepCount() { return gBeeps.load(); }

void ReportError(const std::string& message, const std::string& explanation) {
  if (explanation.empty())
    std::fprintf(stderr, "korvani: %s\n", TBTerminalText(message).c_str());
  else
    std::fprintf(stderr, "korvani: %s %s\n", TBTerminalText(message).c_str(), TBTerminalText(explanation).c_str());
  std::fflush(stderr);
  const char* noDialogs = std::getenv("KORVANI_NO_DIALOGS");
  if (noDialogs != nullptr && *noDialogs != '\0') return;
  // A dialog needs the main thread and a display someone looks at; an application is made for
  // it only when a display is named.
  if (QCoreApplication::instance() == nullptr) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool named = (std::getenv("DISPLAY") != nullptr && *std::getenv("DISPLAY") != '\0') ||
                       (std::getenv("WAYLAND_DISPLAY") != nullptr && *std::getenv("WAYLAND_DISPLAY") != '\0');
    // The platform is compared whole: "offscreen" stops here, while "xcb;offscreen" goes on to
    // HasRealDisplay, which checks the platform Qt really chose.
    if (!named || (platform != nullptr && (std::string(platform) == "offscreen" || std::string(platform) == "minimal")))
      return;
  } else if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
    return;
  }
  if (!tb::process::HasRealDisplay()) return;
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Korvani"), QString::fromStdString(message), QMessageBox::Ok);
  if (!explanation.empty()) box.setInformativeText(QString::fromStdString(explanation));
  QuitSignalsCloseDialog signalsClose(box);
  box.exec();
}

}  // namespace tb::process

extern "C" {

void SysBeep(short) {
  // Counted before the display is looked at, so beeps without windows count too. The cast below
  // comes first because HasRealDisplay would otherwise create the application.
  ++tb::process::gBeeps;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr && tb::process::HasRealDisplay())
    QApplication::beep();
}

void TBSetExitStatus(int status) { tb::process::gExitStatus = status; }

void TBExitProcess(int status) {
  // _exit skips atexit handlers and the flush of stdio, so both are done here by hand, hooks first
  // so that what they print is flushed too.
  tb::process::RunShutdownHooks();
  std::fflush(nullptr);
  _exit(status);
}

void ExitToShell(void) { TBExitProcess(tb::process::gExitStatus.load()); }

void ShowErrorAlert(CFStringRef message, CFStringRef explanation) {
  tb::process::ReportError(TBStringToUtf8(message), TBStringToUtf8(explanation));
}

}  // extern "C"
