// One control of an XWindow, found by its control ID; tells a listener when the control's
// value changes (once WantEventTypes has registered it for kEventControlValueFieldChanged).
#pragma once

#include "framework/XControlListener.h"
#include "framework/XEventHandler.h"
#include "toolbox/Controls.h"

class XWindow;

class XControl : public XEventHandler {
 public:
  // Finds the control (signature, id) in window and makes this object its reference.
  // Throws the status of GetControlByID when there is no such control.
  XControl(XWindow* window, OSType signature, SInt32 id);
  // The control stays: it belongs to its window.
  ~XControl() override;

  // Value-field-changed goes to the listener; nothing is handled without a listener.
  bool HandleEvent(EventRef event) override;

  // listener may be null; it is not owned.
  void SetListener(XControlListener* listener) { mListener = listener; }
  XControlListener* GetListener() const { return mListener; }
  ControlRef GetControlRef() const { return mControl; }

 protected:
  ControlRef mControl;
  XControlListener* mListener;
};
