// The one QApplication of the process.
#include "process/Application.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace tb::process {
namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

QtMessageHandler gPreviousHandler = nullptr;

// The offscreen platform warns about window features it lacks; those lines say nothing useful.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.contains(QLatin1String("This plugin does not support"))) return;
  // Said once, in the toolbox's own words, when the display cannot be reached.
  if (message.startsWith(QLatin1String("could not connect to display"))) return;
  if (gPreviousHandler != nullptr) gPreviousHandler(type, context, message);
}

std::string ProgramName() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "korvani";
  path[length] = '\0';
  std::string name(path);
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

QApplication* EnsureApplication() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
  // Qt aborts the process when it cannot reach a display; the program says what is missing
  // and goes on without windows instead.
  bool fallback = false;
  if (!Set("QT_QPA_PLATFORM")) {
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
      std::fprintf(stderr, "korvani: no display found (DISPLAY is not set); running without windows\n");
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
      setenv("QT_QPA_PLATFORM", Set("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
      fallback = true;
    }
  }
  gPreviousHandler = qInstallMessageHandler(FilterMessages);
  static std::string name = ProgramName();
  static int argc = 1;
  static char* argv[] = {name.data(), nullptr};
  auto* application = new QApplication(argc, argv);
  if (fallback && QGuiApplication::platformName() == QLatin1String("offscreen")) {
    std::fprintf(stderr, "korvani: cannot connect to the display %s; running without windows\n",
                 Set("DISPLAY") ? std::getenv("DISPLAY") : std::getenv("WAYLAND_DISPLAY"));
  }
  if (fallback) unsetenv("QT_QPA_PLATFORM");
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationDisplayName(QStringLiteral("Korvani"));
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  QApplication::setPalette(QApplication::style()->standardPalette());
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (font.pointSizeF() < 10) font.setPointSizeF(10);
  QApplication::setFont(font);
  return application;
}

bool HasRealDisplay() {
  EnsureApplication();
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal") &&
         platform != QLatin1String("minimalegl");
}

}  // namespace tb::process
