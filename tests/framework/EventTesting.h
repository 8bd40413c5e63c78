// Events made and sent as the toolbox sends them, a handler that keeps the commands it gets,
// and a short run of the real event loop.
#pragma once

#include <vector>

#include "framework/XEventHandler.h"
#include "toolbox/Events.h"
#include "toolbox/testing/TestingUI.h"

namespace frameworktest {

// Keeps every command it is given and counts the events; takes the commands, or leaves them.
class CommandRecorder : public XEventHandler {
 public:
  explicit CommandRecorder(bool takes = true) : mTakes(takes) {}
  bool HandleCommand(UInt32 commandID) override {
    commands.push_back(commandID);
    return mTakes;
  }
  bool HandleEvent(EventRef event) override {
    ++events;
    return XEventHandler::HandleEvent(event);
  }
  std::vector<UInt32> commands;
  int events = 0;

 private:
  bool mTakes;
};

// A new event; the caller releases it.
inline EventRef MakeEvent(UInt32 eventClass, UInt32 kind) {
  EventRef event = nullptr;
  CreateEvent(nullptr, eventClass, kind, 0, kEventAttributeNone, &event);
  return event;
}

inline EventRef MakeCommandEvent(UInt32 commandID) {
  EventRef event = MakeEvent(kEventClassCommand, kEventCommandProcess);
  HICommand command{};
  command.commandID = commandID;
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  return event;
}

inline OSStatus Send(EventRef event, EventTargetRef target) {
  const OSStatus status = SendEventToEventTarget(event, target);
  ReleaseEvent(event);
  return status;
}

// Runs the event loop for a moment, so that what the toolbox frees once control is back in
// the loop (disposed windows and controls) is freed, and the sanitizer sees any late touch.
inline void RunEventLoopBriefly() { TBProcessEvents(20); }

}  // namespace frameworktest
