// A toolbox window: a top-level frame with an optional copy of the application's menu bar and
// a content area that is the root control's widget.
#pragma once

#include <vector>

#include "toolbox/Windows.h"

class QWidget;
class QMenuBar;
namespace tb::ui {
class WindowFrame;
}

struct TBWindow {
  tb::ui::WindowFrame* frame = nullptr;  // the top-level widget
  QMenuBar* menuBar = nullptr;           // null when the window shows no menu bar
  struct TBControl* root = nullptr;      // fills the content area
  EventTargetRef target = nullptr;       // parent: the application target
  SRefCon refCon = nullptr;
  bool wantsMenuBar = false;
  bool resizable = false;
  bool closeBox = true;
  bool disposed = false;
  bool everShown = false;
  bool placed = false;  // SetWindowBounds chose its place
};

namespace tb::ui {

// Creates an empty window with a root control of the given content size.
WindowRef NewWindow(const char* title, int width, int height, bool closeBox, bool resizable, bool menuBar);
// Every live (not disposed) window, oldest first.
const std::vector<WindowRef>& LiveWindows();
// The content widget (the root control's) of a window.
QWidget* ContentWidget(WindowRef window);

}  // namespace tb::ui
