/*
 * Binds an object to a control looked up by ID in a window, and passes its value changes to a
 * listener.
 */
#include "framework/XControl.h"

#include "framework/ThrowIfError.h"
#include "framework/XWindow.h"

XControl::XControl(XWindow* window, OSType signature, SInt32 id) : mControl(nullptr), mListener(nullptr) {
  const ControlID controlID{signature, id};
  ThrowIfError(GetControlByID(window->GetWindowRef(), &controlID, &mControl));
  SetControlReference(mControl, this);
}

XControl::~XControl() = default;

bool XControl::HandleEvent(EventRef event) {
  // Reported as unhandled, so the toolbox can offer the event to other handlers.
  if (mListener == nullptr) return false;
  if (GetEventClass(event) == kEventClassControl && GetEventKind(event) == kEventControlValueFieldChanged) {
    mListener->ValueChanged(this);
    return true;
  }
  return false;
}
