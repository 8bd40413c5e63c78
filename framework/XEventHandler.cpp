/*
 * Binds one toolbox event handler to a C++ object: the object's address travels as the handler's
 * user data, EventHandlerProc turns it back into the object and calls the virtual HandleEvent, and
 * the result tells the toolbox whether the event was handled.
 */
#include "framework/XEventHandler.h"

#include "framework/ThrowIfError.h"

XEventHandler::XEventHandler() : XController(nullptr), mHandler(nullptr) {}

XEventHandler::~XEventHandler() {
  // A handler left installed would call into a deleted object.
  if (mHandler != nullptr) RemoveEventHandler(mHandler);
}

void XEventHandler::WantEventTypes(EventTargetRef target, ItemCount count, const EventTypeSpec* types) {
  if (mHandler == nullptr) {
    ThrowIfError(InstallEventHandler(target, EventHandlerProc, count, types, this, &mHandler));
  } else {
    ThrowIfError(AddEventTypesToHandler(mHandler, count, types));
  }
}

bool XEventHandler::HandleEvent(EventRef event) {
  if (GetEventClass(event) != kEventClassCommand || GetEventKind(event) != kEventCommandProcess) return false;
  HICommand command{};
  ThrowIfError(
      GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof(HICommand), nullptr, &command));
  return HandleCommand(command.commandID);
}

OSStatus XEventHandler::EventHandlerProc(EventHandlerCallRef, EventRef event, void* userData) {
  const bool handled = static_cast<XEventHandler*>(userData)->HandleEvent(event);
  // eventNotHandledErr lets the event travel on to other handlers.
  return handled ? noErr : eventNotHandledErr;
}
