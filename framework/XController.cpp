/*
 * Sends commands up the parent chain until one is handled or the chain ends; closing requires an
 * object made with new.
 */
#include "framework/XController.h"

XController::XController(XController* parent) : mParent(parent) {}

XController::~XController() = default;

bool XController::HandleCommand(UInt32 commandID) {
  if (mParent == nullptr) return false;
  return mParent->HandleCommand(commandID);
}

void XController::Close() { Dispose(); }

void XController::Dispose() { delete this; }
