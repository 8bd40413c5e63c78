// One window created from a nib, tied to a controller: closing the window is handed to the
// controller, and commands given to the window go to the controller.
//
// Each window opens where the user left the last window of its name (kept on the screen), and
// remembers its place when it is closed, disposed, or RememberAllPlaces is called.
#pragma once

#include <string>

#include "framework/XEventHandler.h"
#include "toolbox/Nib.h"
#include "toolbox/Windows.h"

class XWindow : public XEventHandler {
 public:
  // Creates the nib window of that name, hidden, and listens to its close event. controller
  // may be null and is not owned. Failure is thrown; no window is left behind then.
  XWindow(XController* controller, IBNibRef nib, CFStringRef windowName);
  // Disposes the window, then the handler goes; the controller is neither told nor deleted.
  ~XWindow() override;

  // 'Clos' closes the controller; any other command goes to the controller.
  bool HandleCommand(UInt32 commandID) override;
  // The close event goes to the controller's Close; everything else is left unhandled. Without
  // a controller the toolbox's default handling disposes the window: this object then lets go
  // of it and receives no further event.
  bool HandleEvent(EventRef event) override;

  WindowRef GetWindowRef() const { return mWindow; }

  // Moves the window onto the available area of the screen it lies on most, keeping its size
  // (a window wider than the screen keeps its left edge on it).
  void KeepOnScreen();
  // Remembers the place of every window that is open now (at quit: they are not disposed).
  static void RememberAllPlaces();
  // Windows made from now on open offset from the place remembered (a second program).
  static void OffsetNewWindows();

 protected:
  // The command of a command-process event (a button's, a menu item's), 0 for any other event.
  static UInt32 CommandOf(EventRef event);

  XController* mController;
  WindowRef mWindow;

 private:
  void RestorePlace();
  void RememberPlace();

  std::string mName;
};
