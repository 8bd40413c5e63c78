// The one QApplication of the process.
#include "process/Application.h"

#include <QApplication>
#include <QPixmapCache>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "process/InstalledFiles.h"
#include "toolbox/TerminalText.h"

namespace tb::process {
namespace {

constexpr int kStylePictureCacheKb = 1024;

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

// Whether the desktop asks for dark windows: KORVANI_COLOR_SCHEME (dark or light) when set,
// else a dark GTK theme ("Adwaita:dark"), else the platform theme's own palette.
bool DesktopIsDark(const QPalette& platform) {
  const char* scheme = std::getenv("KORVANI_COLOR_SCHEME");
  if (scheme != nullptr && *scheme != '\0') return std::string(scheme) == "dark";
  const char* gtk = std::getenv("GTK_THEME");
  if (gtk != nullptr && std::string(gtk).find(":dark") != std::string::npos) return true;
  return platform.color(QPalette::Window).lightnessF() < 0.5;
}

// Fusion's colours for dark windows; the highlight stays the light scheme's blue, lifted.
QPalette DarkPalette() {
  QPalette p;
  const QColor window(45, 47, 50), base(30, 31, 34), text(228, 228, 228), disabled(128, 128, 128);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window.lighter(110));
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(58, 60, 64));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Light, QColor(80, 82, 86));
  p.setColor(QPalette::Midlight, QColor(66, 68, 72));
  p.setColor(QPalette::Mid, QColor(36, 37, 40));
  p.setColor(QPalette::Dark, QColor(24, 25, 27));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, QColor(58, 134, 214));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(90, 160, 235));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

std::string ProgramName() {
  const std::string path = ExecutablePath();
  if (path.empty()) return "korvani";
  return path.substr(path.rfind('/') + 1);
}

// The icon installed for the desktop, beside the program's other files; the icon theme's when
// the program runs from somewhere else.
QIcon ProgramIcon() {
  const std::string file = InstalledPath("share/icons/hicolor/48x48/apps/" KORVANI_APP_ID ".png");
  QIcon icon(QString::fromStdString(file));
  if (!file.empty() && !icon.availableSizes().isEmpty()) return icon;
  return QIcon::fromTheme(QStringLiteral(KORVANI_APP_ID));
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
                 TBTerminalText(Set("DISPLAY") ? std::getenv("DISPLAY") : std::getenv("WAYLAND_DISPLAY")).c_str());
  }
  if (fallback) unsetenv("QT_QPA_PLATFORM");
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationDisplayName(QStringLiteral("Korvani"));
  // Desktops match the windows to the installed .desktop file, and show its icon, by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral(KORVANI_APP_ID));
  QApplication::setWindowIcon(ProgramIcon());
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  // One palette for every window, light or dark as the desktop is: Fusion's own colours
  // rather than a theme's half-matching ones.
  const QPalette platform = QGuiApplication::palette();
  QApplication::setPalette(DesktopIsDark(platform) ? DarkPalette() : QApplication::style()->standardPalette());
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (font.pointSizeF() < 10) font.setPointSizeF(10);
  QApplication::setFont(font);
  // The style keeps pictures of the controls it drew; each editor view's controls add their own,
  // so a bound well above one view's keeps instrument switches from growing the process.
  QPixmapCache::setCacheLimit(kStylePictureCacheKb);
  return application;
}

bool HasRealDisplay() {
  EnsureApplication();
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal") &&
         platform != QLatin1String("minimalegl");
}

}  // namespace tb::process
