// Native window controls: a QWidget made native, whose window ID another toolkit parents into.
#include <QGuiApplication>
#include <QWidget>

#include "process/Application.h"
#include "toolbox/NativeWindow.h"
#include "ui/ControlImpl.h"

namespace {
// Makes a plain widget with a window of its own and hands it to the control layer. The window ID
// is read after the adoption, since Qt may change it when a widget's parent changes.
constexpr OSType kControlKindNativeWindow = 'natv';
}

extern "C" {

Boolean TBNativeWindowsAvailable(void) {
  tb::process::EnsureApplication();
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

OSStatus TBCreateNativeWindowControl(WindowRef window, const Rect* bounds, ControlRef* outControl,
                                     UInt64* outNativeWindow) {
  if (window == nullptr || bounds == nullptr || outControl == nullptr || outNativeWindow == nullptr) return paramErr;
  // Off the xcb platform the call fails before a widget exists, and leaves both outputs untouched.
  if (!TBNativeWindowsAvailable()) return unimpErr;
  auto* widget = new QWidget;
  widget->setAttribute(Qt::WA_NativeWindow);
  *outControl = tb::ui::AdoptControl(window, bounds, widget, kControlKindNativeWindow);
  *outNativeWindow = static_cast<UInt64>(widget->winId());
  return noErr;
}

}  // extern "C"
