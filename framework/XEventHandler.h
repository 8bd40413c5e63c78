// A controller that owns at most one toolbox event handler and turns its events into calls of
// the virtual HandleEvent. The default HandleEvent turns command-process events into
// HandleCommand calls.
#pragma once

#include "framework/XController.h"
#include "toolbox/Events.h"

class XEventHandler : public XController {
 public:
  // No parent and no handler: nothing arrives until WantEventTypes.
  XEventHandler();
  // Removes the handler, if one was installed.
  ~XEventHandler() override;

  // The first call installs the handler on target; later calls only add types to that handler
  // (their target is not used). Failure is thrown (ThrowIfError).
  virtual void WantEventTypes(EventTargetRef target, ItemCount count, const EventTypeSpec* types);
  // True when the event was handled.
  virtual bool HandleEvent(EventRef event);

  // The callback of every handler installed by an XEventHandler; userData is the object.
  // Touches nothing of the object after HandleEvent returns: the object may be gone by then.
  static OSStatus EventHandlerProc(EventHandlerCallRef callRef, EventRef event, void* userData);

 protected:
  EventHandlerRef mHandler;
};
