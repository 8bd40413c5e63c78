// One window created from a nib, tied to a controller: closing the window is handed to the
// controller, and commands given to the window go to the controller.
#pragma once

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

 protected:
  // The command of a command-process event (a button's, a menu item's), 0 for any other event.
  static UInt32 CommandOf(EventRef event);

  XController* mController;
  WindowRef mWindow;
};
