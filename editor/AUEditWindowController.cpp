/*
 * Makes itself the controller of the window it creates and passes units on to it; at destruction
 * it clears the owner's pointer first, then deletes the window.
 */
#include "editor/AUEditWindowController.h"

#include "editor/AUEditWindow.h"

AUEditWindowController::AUEditWindowController(XController* parent, IBNibRef nib)
    : XController(parent), mEditWindow(nullptr), mOwnerReference(nullptr) {
  mEditWindow = new AUEditWindow(this, nib, CFSTR("EditWindow"));
}

AUEditWindowController::~AUEditWindowController() {
  // Cleared only while it still names this controller, so a newer one stored there survives.
  if (mOwnerReference != nullptr && *mOwnerReference == this) *mOwnerReference = nullptr;
  delete mEditWindow;
}

void AUEditWindowController::SetUnit(AudioUnit unit, bool forceGeneric) { mEditWindow->SetUnit(unit, forceGeneric); }

void AUEditWindowController::SetOwnerReference(AUEditWindowController** reference) { mOwnerReference = reference; }
