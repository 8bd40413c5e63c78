// Told when the value of an XControl changes.
#pragma once

class XControl;

class XControlListener {
 public:
  virtual void ValueChanged(XControl* control) = 0;

 protected:
  // Listeners are never deleted through this interface.
  ~XControlListener() = default;
};
