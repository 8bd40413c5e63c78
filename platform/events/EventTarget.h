// Event targets and handlers as the dispatcher sees them. Windows and controls each own one
// target; the application target lives for the whole process.
#pragma once

#include <functional>
#include <vector>

#include "toolbox/Events.h"

// What a target does with an event that no handler in the whole chain took. Returns
// eventNotHandledErr to let the next target up try its own default handling.
typedef OSStatus (*TBDefaultHandling)(EventTargetRef target, EventRef event, void* owner);

struct TBEventTarget {
  TBEventTarget* parent = nullptr;
  std::vector<TBEventHandler*> handlers;  // oldest first; dispatch runs them newest first
  TBDefaultHandling defaultHandling = nullptr;
  void* owner = nullptr;  // the window or control (or null for the application)
  bool dead = false;      // its owner is gone: no handler or default handling runs any more
};

struct TBEventHandler {
  TBEventTarget* target = nullptr;
  EventHandlerUPP proc = nullptr;
  void* userData = nullptr;
  std::vector<EventTypeSpec> types;
  bool removed = false;  // receives no more events (removed, or its target is gone)
  bool freed = false;    // RemoveEventHandler was called: the record goes after dispatch
};

namespace tb::events {

// A new target whose unhandled events go on to parent (null: none).
EventTargetRef NewEventTarget(EventTargetRef parent, TBDefaultHandling defaultHandling, void* owner);
// Marks the target dead and its handlers removed (their records wait for RemoveEventHandler);
// the target's memory goes once no dispatch can see it.
// Safe from inside a handler running on this very target.
void DisposeEventTarget(EventTargetRef target);

// Runs free once no event dispatch is in progress and control is back in the event loop, so
// that objects disposed from inside their own callbacks stay readable until those return.
void DeferFree(std::function<void()> free);
// Frees everything deferred so far when no dispatch is running (tests, event processing).
void FlushDeferredFrees();
// True while SendEventToEventTarget is running somewhere on the stack.
bool InDispatch();

// Sends a command-process event carrying command (and its menu item) to target.
OSStatus SendCommand(EventTargetRef target, MenuCommand command, MenuRef menu, UInt16 item);

// Says what an exception escaping a callback was, as one line of text.
const char* DescribeCurrentException(char* buffer, std::size_t size);
// Reports an exception caught where a toolbox callback returned into the toolbox.
void ReportCallbackException(const char* where);
// Event loop timers installed and not yet removed (for the tests: nothing ticks needlessly).
int LiveTimerCount();

}  // namespace tb::events
