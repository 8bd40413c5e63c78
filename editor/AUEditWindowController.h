// The controller of the instrument's editor window. Its parent is the application object;
// closing the window disposes the controller and, with it, the window.
#pragma once

#include "framework/XController.h"
#include "toolbox/AudioUnit.h"
#include "toolbox/Nib.h"

class AUEditWindow;

class AUEditWindowController : public XController {
 public:
  // Creates the window "EditWindow" from nib; failure is thrown.
  AUEditWindowController(XController* parent, IBNibRef nib);
  ~AUEditWindowController() override;

  // Shows the unit's own view, or the generic view when it names none or forceGeneric is true.
  void SetUnit(AudioUnit unit, bool forceGeneric);

  // The owner's pointer to this controller: set to null when the controller goes, so that the
  // owner never reaches a controller that the user's closing of the window has disposed.
  void SetOwnerReference(AUEditWindowController** reference);

  AUEditWindow* mEditWindow;

 private:
  AUEditWindowController** mOwnerReference;
};
