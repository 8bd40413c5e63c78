// An object that can be asked to handle a command and can be closed. Controllers form a chain
// through their parent: a command that one does not handle goes to its parent.
#pragma once

#include "toolbox/CoreTypes.h"

class XController {
 public:
  // parent may be null; it is not owned.
  explicit XController(XController* parent);
  virtual ~XController();
  XController(const XController&) = delete;
  XController& operator=(const XController&) = delete;

  // True when the command was handled; the default hands it to the parent.
  virtual bool HandleCommand(UInt32 commandID);
  // Calls Dispose: the object no longer exists afterwards.
  virtual void Close();
  // Deletes the object.
  virtual void Dispose();

 protected:
  XController* mParent;
};
