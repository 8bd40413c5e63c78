// The one QApplication of the process, created on first use.
#pragma once

class QApplication;

namespace tb::process {

// Creates the application lazily on the main thread (Fusion style, sensible fonts, no quit on
// last window closed: the toolbox decides when to quit). Without DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM it says so on standard error and runs on the offscreen platform.
QApplication* EnsureApplication();
// True when windows are really seen by someone (not the offscreen or minimal platform).
bool HasRealDisplay();

}  // namespace tb::process
