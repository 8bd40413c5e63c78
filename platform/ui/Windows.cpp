// Windows: a frame, an optional copy of the menu bar, and the root control's content area.
#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <algorithm>

#include "core/CoreObjects.h"
#include "events/EventTarget.h"
#include "toolbox/Windows.h"
#include "process/Application.h"
#include "ui/ControlImpl.h"
#include "ui/MenuImpl.h"
#include "ui/WindowFrame.h"
#include "ui/WindowImpl.h"
#include "ui/WindowRegistry.h"

namespace tb::ui {
namespace {

// Registration order, walked by UserClosedWindow to look for a window still on screen. Hidden
// windows stay in it; UnregisterWindow takes an entry out.
std::vector<WindowRef> gWindows;  // live windows, oldest first
// A new window joins at the back, BringToFront moves one to index 0 and HideWindow sends one to
// the back. Hidden windows are kept too, so a reader has to check visibility as FrontWindow does.
std::vector<WindowRef> gZOrder;   // live windows, front first

// Installed by NewWindow with the window itself as owner. A close event disposes the window. A
// close command is first turned into a close event by UserClosedWindow, which comes back here
// unless a handler took it. Anything else is reported as not handled.
OSStatus WindowDefaultHandling(EventTargetRef, EventRef event, void* owner) {
  if (GetEventClass(event) == kEventClassWindow && GetEventKind(event) == kEventWindowClose) {
    DisposeWindow(static_cast<WindowRef>(owner));
    return noErr;
  }
  if (GetEventClass(event) == kEventClassCommand && GetEventKind(event) == kEventCommandProcess) {
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command) ==
            noErr &&
        command.commandID == kHICommandClose) {
      auto* window = static_cast<WindowRef>(owner);
      // UserClosedWindow would do nothing for such a window, and the noErr below would still claim
      // the command as done.
      if (!window->closeBox) return eventNotHandledErr;
      // As the close box: the window's handlers hear of it, and may keep it.
      UserClosedWindow(window);
      return noErr;
    }
  }
  return eventNotHandledErr;
}

// Reads the struct, so it gives an answer for a disposed window just as long as the deferred
// delete in DisposeWindow has not run.
bool Live(WindowRef window) { return window != nullptr && !window->disposed; }

QString LiteralTitle(const QString& title) {
  // "[*]" is Qt's placeholder for the modified mark; doubled it shows as written.
  QString text = title;
  // A title "Take[*]" goes to Qt as "Take[*][*]"; CopyWindowTitleAsCFString undoes this when it
  // has no stored title.
  return text.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

}  // namespace

// This is the list itself, not a copy: creating or disposing a window while walking it invalidates
// the iterators.
const std::vector<WindowRef>& LiveWindows() { return gWindows; }

void RegisterWindow(WindowRef window) {
  gWindows.push_back(window);
  gZOrder.push_back(window);
}

void UnregisterWindow(WindowRef window) {
  std::erase(gWindows, window);
  std::erase(gZOrder, window);
}

// Erasing before inserting keeps one entry per window. The Live test matters because a disposed
// window has already left the lists, and inserting it again would leave a dangling pointer in
// gZOrder.
void BringToFront(WindowRef window) {
  if (!Live(window)) return;
  std::erase(gZOrder, window);
  gZOrder.insert(gZOrder.begin(), window);
}

// Reached from the frame's closeEvent and from the close command. The window goes away only if its
// target's handling of the event disposes it, so a handler that takes the event can keep it open.
void UserClosedWindow(WindowRef window) {
  if (!Live(window) || !window->closeBox) return;
  EventRef event = nullptr;
  if (CreateEvent(nullptr, kEventClassWindow, kEventWindowClose, 0, kEventAttributeUserEvent, &event) != noErr) return;
  SetEventParameter(event, kEventParamDirectObject, typeWindowRef, sizeof window, &window);
  SendEventToEventTarget(event, window->target);
  ReleaseEvent(event);
  // `window` may be gone now. The user closed the last window that could be seen: the program
  // ends in order, through the application's own handling of 'quit'.
  const bool anyVisible =
      std::any_of(gWindows.begin(), gWindows.end(), [](WindowRef w) { return !w->disposed && w->frame->isVisible(); });
  // A window that a handler kept open still counts here and prevents the quit, as does a minimised
  // one, which Qt regards as visible. A window that was merely hidden does not count.
  if (!anyVisible) tb::events::SendCommand(GetApplicationEventTarget(), kHICommandQuit, nullptr, 0);
}

WindowRef NewWindow(const char* title, int width, int height, bool closeBox, bool resizable, bool menuBar) {
  // Qt needs its application object before the first widget is made.
  tb::process::EnsureApplication();
  auto* window = new TBWindow;
  window->closeBox = closeBox;
  window->resizable = resizable;
  window->wantsMenuBar = menuBar;
  window->target = tb::events::NewEventTarget(GetApplicationEventTarget(), WindowDefaultHandling, window);
  window->frame = new WindowFrame(window);
  Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint;
  if (closeBox) flags |= Qt::WindowCloseButtonHint;
  if (resizable) flags |= Qt::WindowMaximizeButtonHint;
  window->frame->setWindowFlags(flags);
  window->frame->setWindowTitle(LiteralTitle(QString::fromUtf8(title != nullptr ? title : "")));
  // The root control is made for the window, and its widget then becomes the frame's content,
  // which must exist before RebuildMenuBar reads its size.
  window->root = NewRootControl(window);
  window->frame->SetContent(window->root->widget);
  RegisterWindow(window);
  if (menuBar) RebuildMenuBar(window);
  // Comes after the menu bar is built, because RebuildMenuBar sizes the frame from the root
  // widget's current size and the bar's height is part of the frame's. Negative sizes become 0.
  window->frame->SetContentSize(std::max(width, 0), std::max(height, 0));
  return window;
}

QWidget* ContentWidget(WindowRef window) { return window != nullptr && window->root ? window->root->widget : nullptr; }

// Refills the window's one bar from the application's menus. The bar object is reused, and the
// actions belong to the menus, so clearing it does not destroy them.
void RebuildMenuBar(WindowRef window) {
  if (!Live(window) || !window->wantsMenuBar) return;
  if (window->menuBar == nullptr) {
    window->menuBar = new QMenuBar;
    // Keeps the bar inside the frame on platforms with a system-wide menu bar; the frame's layout
    // reserves height for it.
    window->menuBar->setNativeMenuBar(false);
  }
  window->menuBar->clear();
  for (MenuRef menu : ApplicationMenus()) window->menuBar->addAction(menu->qmenu->menuAction());
  // Read before the bar changes: a bar that wraps to another line should make the frame taller,
  // not the content shorter.
  const QSize content = window->root->widget->size();
  window->frame->SetMenuBar(window->menuBar);
  window->frame->SetContentSize(content.width(), content.height());
}

}  // namespace tb::ui

using namespace tb::ui;

extern "C" {

EventTargetRef GetWindowEventTarget(WindowRef window) { return Live(window) ? window->target : nullptr; }

void SetWRefCon(WindowRef window, SRefCon data) {
  if (Live(window)) window->refCon = data;
}

SRefCon GetWRefCon(WindowRef window) { return Live(window) ? window->refCon : nullptr; }

void ShowWindow(WindowRef window) {
  if (!Live(window)) return;
  if (!window->everShown && !window->placed) {
    // The first time, in the middle of the screen (a window system without a window manager,
    // such as a bare X server, would leave it in the corner).
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      const QSize size = window->frame->size();
      // A 600 by 400 frame in a 1920 by 1080 area starts 660 from its left and 226 from its top, a
      // third of the spare height. A frame larger than the area starts at the area's corner.
      window->frame->move(area.x() + std::max(0, (area.width() - size.width()) / 2),
                          area.y() + std::max(0, (area.height() - size.height()) / 3));
    }
  }
  window->everShown = true;
  window->frame->show();
  window->frame->raise();
  window->frame->activateWindow();
  BringToFront(window);
}

// Going to the back means the window does not regain its old rank merely by becoming visible
// again; ShowWindow puts it in front explicitly.
void HideWindow(WindowRef window) {
  if (!Live(window)) return;
  window->frame->hide();
  std::erase(gZOrder, window);
  gZOrder.push_back(window);
}

Boolean IsWindowVisible(WindowRef window) { return Live(window) && window->frame->isVisible(); }

// Stricter than IsWindowVisible: a minimised or unexposed window is visible to Qt but not seen.
Boolean TBIsWindowSeen(WindowRef window) { return Live(window) && window->frame->IsSeen(); }

void SizeWindow(WindowRef window, short width, short height, Boolean) {
  if (!Live(window) || width < 0 || height < 0) return;
  window->frame->SetContentSize(width, height);
}

OSStatus GetWindowBounds(WindowRef window, WindowRegionCode region, Rect* outBounds) {
  if (!Live(window) || outBounds == nullptr) return paramErr;
  QRect area;
  if (region == kWindowContentRgn) {
    QWidget* content = window->root->widget;
    area = QRect(content->mapToGlobal(QPoint(0, 0)), content->size());
  } else if (region == kWindowStructureRgn) {
    area = window->frame->frameGeometry();
  } else {
    return paramErr;
  }
  outBounds->top = static_cast<SInt16>(area.top());
  outBounds->left = static_cast<SInt16>(area.left());
  // Computed from the height because QRect::bottom() is one less: top 50 and height 100 give 150,
  // not 149. The right edge works the same way.
  outBounds->bottom = static_cast<SInt16>(area.top() + area.height());
  outBounds->right = static_cast<SInt16>(area.left() + area.width());
  return noErr;
}

OSStatus SetWindowBounds(WindowRef window, WindowRegionCode region, const Rect* bounds) {
  if (!Live(window) || bounds == nullptr || region != kWindowStructureRgn) return paramErr;
  // Keeps ShowWindow from centring the window the first time it is shown.
  window->placed = true;
  WindowFrame* frame = window->frame;
  // A window that is not resizable has a fixed frame size, so it is only moved.
  if (window->resizable) {
    // The decoration a window manager adds is outside the frame's own size.
    const QSize decoration = frame->frameGeometry().size() - frame->size();
    // With 10 pixels of decoration across, bounds 800 wide make the frame 790 wide. Bounds smaller
    // than the decoration still give a size of 1.
    frame->resize(std::max(1, bounds->right - bounds->left - decoration.width()),
                  std::max(1, bounds->bottom - bounds->top - decoration.height()));
  }
  // For a top-level widget, move() takes the corner with the decoration included, so the position
  // needs no correction.
  frame->move(bounds->left, bounds->top);
  return noErr;
}

// Chooses the screen that holds the largest part of the window and gives its area without panels
// and docks.
OSStatus TBGetWindowAvailableBounds(WindowRef window, Rect* outBounds) {
  if (!Live(window) || outBounds == nullptr) return paramErr;
  const QRect place = window->frame->frameGeometry();
  QScreen* best = nullptr;
  int bestArea = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect common = screen->geometry().intersected(place);
    const int area = common.isEmpty() ? 0 : common.width() * common.height();
    // Strictly larger, so on equal shares the first screen listed wins, and a screen without
    // overlap is not chosen.
    if (area > bestArea) {
      best = screen;
      bestArea = area;
    }
  }
  if (best == nullptr) best = QGuiApplication::primaryScreen();
  if (best == nullptr) return paramErr;
  const QRect area = best->availableGeometry();
  outBounds->top = static_cast<SInt16>(area.top());
  outBounds->left = static_cast<SInt16>(area.left());
  outBounds->bottom = static_cast<SInt16>(area.top() + area.height());
  outBounds->right = static_cast<SInt16>(area.left() + area.width());
  return noErr;
}

OSStatus SetWindowTitleWithCFString(WindowRef window, CFStringRef title) {
  if (!Live(window) || title == nullptr) return paramErr;
  const std::string text = TBStringToUtf8(title);
  // Keeps the title as it was given, since the frame's own title has its placeholders doubled.
  window->frame->setProperty("tbTitle", QString::fromStdString(text));
  window->frame->setWindowTitle(LiteralTitle(QString::fromStdString(text)));
  return noErr;
}

OSStatus CopyWindowTitleAsCFString(WindowRef window, CFStringRef* outTitle) {
  if (!Live(window) || outTitle == nullptr) return paramErr;
  QVariant stored = window->frame->property("tbTitle");
  // A window still bearing its title from NewWindow has no stored property, so the doubling is
  // reversed instead.
  QString title = stored.isValid() ? stored.toString() : window->frame->windowTitle().replace("[*][*]", "[*]");
  *outTitle = CFStringCreateWithCString(nullptr, title.toUtf8().constData(), kCFStringEncodingUTF8);
  return *outTitle != nullptr ? noErr : memFullErr;
}

OSStatus TBSetWindowStatusText(WindowRef window, CFStringRef text) {
  if (!Live(window)) return paramErr;
  window->frame->SetStatusText(text != nullptr ? QString::fromStdString(TBStringToUtf8(text)) : QString());
  return noErr;
}

OSStatus TBCopyWindowStatusText(WindowRef window, CFStringRef* outText) {
  if (!Live(window) || outText == nullptr) return paramErr;
  const QString text = window->frame->StatusText();
  *outText = CFStringCreateWithCString(nullptr, text.toUtf8().constData(), kCFStringEncodingUTF8);
  return *outText != nullptr ? noErr : memFullErr;
}

// The flag is set first so that calls made during the teardown, including a second DisposeWindow,
// find the window not live and return.
void DisposeWindow(WindowRef window) {
  if (!Live(window)) return;
  window->disposed = true;
  UnregisterWindow(window);
  DisposeControlTree(window->root);
  tb::events::DisposeEventTarget(window->target);
  // Must precede hide(): hideEvent leads to Tell, which would otherwise use the target just
  // disposed. Without a window, the frame sends nothing.
  window->frame->Detach();
  window->frame->hide();
  // Qt deletes the widgets once control is back in the event loop, so that a click on one of
  // them that led here finishes safely.
  window->frame->deleteLater();
  // Code further up the stack may still hold the pointer, for example when a close event led here,
  // so the struct outlives this call.
  tb::events::DeferFree([window] { delete window; });
}

WindowRef FrontWindow(void) {
  for (WindowRef window : gZOrder)
    if (window->frame->isVisible()) return window;
  return nullptr;
}

// Focus is taken per window: the front visible one, or the application when no window is visible.
EventTargetRef GetUserFocusEventTarget(void) {
  WindowRef front = FrontWindow();
  return front != nullptr ? front->target : GetApplicationEventTarget();
}

// A close command sent this way reaches the front window's default handling, and so asks that
// window to close.
OSStatus ProcessHICommand(const HICommand* command) {
  if (command == nullptr) return paramErr;
  return tb::events::SendCommand(GetUserFocusEventTarget(), command->commandID, command->menu.menuRef,
                                 command->menu.menuItemIndex);
}

}  // extern "C"
