#include "framework/XWindow.h"

#include "framework/ThrowIfError.h"

XWindow::XWindow(XController* controller, IBNibRef nib, CFStringRef windowName)
    : mController(controller), mWindow(nullptr) {
  ThrowIfError(CreateWindowFromNib(nib, windowName, &mWindow));
  const EventTypeSpec types[2] = {{kEventClassCommand, kEventCommandProcess}, {kEventClassWindow, kEventWindowClose}};
  try {
    WantEventTypes(GetWindowEventTarget(mWindow), 2, types);
  } catch (...) {
    // An unfinished object runs no destructor: the window would be left on screen.
    DisposeWindow(mWindow);
    mWindow = nullptr;
    throw;
  }
  SetWRefCon(mWindow, this);
}

XWindow::~XWindow() {
  if (mWindow != nullptr) DisposeWindow(mWindow);
}

bool XWindow::HandleCommand(UInt32 commandID) {
  if (mController == nullptr) return false;
  if (commandID == 'Clos') {
    mController->Close();  // may have destroyed this window
    return true;
  }
  return mController->HandleCommand(commandID);
}

UInt32 XWindow::CommandOf(EventRef event) {
  HICommand command{};
  if (GetEventClass(event) != kEventClassCommand || GetEventKind(event) != kEventCommandProcess ||
      GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command) !=
          noErr)
    return 0;
  return command.commandID;
}

bool XWindow::HandleEvent(EventRef event) {
  if (GetEventClass(event) == kEventClassWindow && GetEventKind(event) == kEventWindowClose && mController != nullptr) {
    mController->Close();  // may have destroyed this window
    return true;
  }
  if (GetEventClass(event) == kEventClassWindow && GetEventKind(event) == kEventWindowClose) {
    // No controller: the toolbox's default handling disposes the window, and its handlers
    // with it. Let go of both now, so that deleting this object later touches neither.
    mWindow = nullptr;
    if (mHandler != nullptr) RemoveEventHandler(mHandler);
    mHandler = nullptr;
  }
  return false;
}
