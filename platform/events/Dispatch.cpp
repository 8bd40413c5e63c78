// The dispatcher: handlers newest first on each target of the chain, then the default handling
// of each target from the innermost outwards.
#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "events/EventTarget.h"
#include "process/ErrorReport.h"
#include "toolbox/TerminalText.h"

// Carries an event from a target up through its parents until something takes it.
// SendEventToEventTarget builds the chain of targets and hands it to RunFrom; a handler that calls
// CallNextEventHandler re-enters RunFrom one place further on, from the position kept in this
// record, which lives on the stack of the run that called the handler. Handlers and targets may be
// disposed of while an event is under way, so disposal marks them and queues the delete. The
// dispatch depth, the queue and two flush flags are shared and decide when those deletes run.
struct TBEventHandlerCall {
  const std::vector<EventTargetRef>* chain;
  std::size_t targetIndex;
  const std::vector<EventHandlerRef>* snapshot;  // handlers of that target, newest first
  std::size_t handlerIndex;
  bool nextCalled = false;
};

namespace tb::events {
namespace {

// Counts the sends now on the stack, nested ones included. Above zero, raw pointers to targets and
// handlers are still in use, so queued frees must wait.
int gDispatchDepth = 0;
// Never destroyed: frees still pending when the process ends stay reachable, as what they free is.
std::vector<std::function<void()>>& gDeferred = *new std::vector<std::function<void()>>;
bool gFlushPosted = false;
// Set when a posted flush came up in a nested event loop during a dispatch and could free nothing;
// the end of the outermost dispatch then posts another.
bool gFlushAfterDispatch = false;

OSStatus ApplicationDefaultHandling(EventTargetRef, EventRef event, void*) {
  if (GetEventClass(event) == kEventClassCommand && GetEventKind(event) == kEventCommandProcess) {
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command) ==
            noErr &&
        command.commandID == kHICommandQuit) {
      QuitApplicationEventLoop();
      return noErr;
    }
  }
  return eventNotHandledErr;
}

bool Wants(const TBEventHandler* handler, UInt32 eventClass, UInt32 eventKind) {
  return std::any_of(handler->types.begin(), handler->types.end(), [&](const EventTypeSpec& spec) {
    return spec.eventClass == eventClass && spec.eventKind == eventKind;
  });
}

// A copy, because handlers may install or remove others while the event runs. A handler added to
// this target meanwhile does not see the current event.
std::vector<EventHandlerRef> Snapshot(EventTargetRef target) {
  return std::vector<EventHandlerRef>(target->handlers.rbegin(), target->handlers.rend());
}

void PostFlush() {
  if (gFlushPosted || QCoreApplication::instance() == nullptr) return;
  gFlushPosted = true;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [] {
        // Cleared before anything else, so that a later DeferFree or the end of the dispatch can
        // post again.
        gFlushPosted = false;
        if (gDispatchDepth > 0) {
          gFlushAfterDispatch = true;
          return;
        }
        FlushDeferredFrees();
      },
      Qt::QueuedConnection);
}

// An exception stops here and counts as not handled, so the event goes on to the next handler
// unless this one had already passed it on.
OSStatus CallHandler(EventHandlerRef handler, TBEventHandlerCall& call, EventRef event) {
  try {
    return handler->proc(&call, event, handler->userData);
  } catch (...) {
    ReportCallbackException("An event handler failed:");
    return eventNotHandledErr;
  }
}

// Runs the chain from the given handler of the given target onwards.
OSStatus RunFrom(const std::vector<EventTargetRef>& chain, std::size_t targetIndex,
                 const std::vector<EventHandlerRef>* snapshot, std::size_t handlerIndex, EventRef event) {
  const UInt32 eventClass = GetEventClass(event);
  const UInt32 eventKind = GetEventKind(event);
  for (std::size_t t = targetIndex; t < chain.size(); ++t) {
    EventTargetRef target = chain[t];
    std::vector<EventHandlerRef> own;
    // Null means this target starts afresh with its newest handler; only a run resumed by
    // CallNextEventHandler comes in with a snapshot.
    if (snapshot == nullptr) {
      own = Snapshot(target);
      snapshot = &own;
      handlerIndex = 0;
    }
    for (std::size_t h = handlerIndex; h < snapshot->size(); ++h) {
      EventHandlerRef handler = (*snapshot)[h];
      // Checked before each handler, since the previous one may have disposed of the target; the
      // outer targets still get the event.
      if (target->dead) break;
      if (handler->removed || !Wants(handler, eventClass, eventKind)) continue;
      TBEventHandlerCall call{&chain, t, snapshot, h};
      OSStatus status = CallHandler(handler, call, event);
      // After a CallNextEventHandler the nested run has already covered the remaining handlers and
      // the default handling, so going on here would run them twice.
      if (call.nextCalled || status != eventNotHandledErr) return status;
    }
    snapshot = nullptr;
  }
  // Starts again at the innermost target even when the run was resumed further out, so a handler's
  // call to the next one can reach the default handling of its own target.
  for (EventTargetRef target : chain) {
    if (target->dead || target->defaultHandling == nullptr) continue;
    OSStatus status = target->defaultHandling(target, event, target->owner);
    if (status != eventNotHandledErr) return status;
  }
  return eventNotHandledErr;
}

}  // namespace

EventTargetRef NewEventTarget(EventTargetRef parent, TBDefaultHandling defaultHandling, void* owner) {
  auto* target = new TBEventTarget;
  target->parent = parent;
  target->defaultHandling = defaultHandling;
  target->owner = owner;
  return target;
}

void DisposeEventTarget(EventTargetRef target) {
  if (target == nullptr || target->dead) return;
  target->dead = true;
  // The handlers stay as empty records until their owners remove them: an object may remove
  // its handler after its window has gone (the window classes do, in their destructors).
  for (EventHandlerRef handler : target->handlers) {
    handler->removed = true;
    // RemoveEventHandler then leaves the target alone, whose memory may be gone by that time.
    handler->target = nullptr;
  }
  target->handlers.clear();
  DeferFree([target] { delete target; });
}

// With no dispatch running and no Qt application there is nothing to wait for, so free runs at
// once; otherwise it is queued.
void DeferFree(std::function<void()> free) {
  if (gDispatchDepth == 0 && QCoreApplication::instance() == nullptr) {
    free();
    return;
  }
  gDeferred.push_back(std::move(free));
  PostFlush();
}

void FlushDeferredFrees() {
  if (gDispatchDepth > 0) return;
  while (!gDeferred.empty()) {
    // Taken out of the queue first, because a free may defer more; the loop goes on until none are
    // left.
    auto batch = std::move(gDeferred);
    gDeferred.clear();
    for (auto& free : batch) free();
  }
}

bool InDispatch() { return gDispatchDepth > 0; }

OSStatus SendCommand(EventTargetRef target, MenuCommand command, MenuRef menu, UInt16 item) {
  EventRef event = nullptr;
  OSStatus status = CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, kEventAttributeUserEvent, &event);
  if (status != noErr) return status;
  HICommand hiCommand{};
  hiCommand.commandID = command;
  hiCommand.menu.menuRef = menu;
  hiCommand.menu.menuItemIndex = item;
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof hiCommand, &hiCommand);
  status = SendEventToEventTarget(event, target);
  ReleaseEvent(event);
  return status;
}

// Works only inside a catch block, since it rethrows the current exception to learn its type. A
// status of -50 described merely as "error" gives "error -50"; any other description is added in
// parentheses. Text too long for the buffer is cut.
const char* DescribeCurrentException(char* buffer, std::size_t size) {
  auto describeStatus = [&](long status) {
    const char* text = TBStatusDescription(static_cast<OSStatus>(status));
    if (std::string(text) == "error")
      std::snprintf(buffer, size, "error %ld", status);
    else
      std::snprintf(buffer, size, "error %ld (%s)", status, text);
  };
  try {
    throw;
  } catch (long status) {
    describeStatus(status);
  } catch (int status) {
    describeStatus(status);
  } catch (const std::exception& exception) {
    std::snprintf(buffer, size, "%s", exception.what());
  } catch (...) {
    std::snprintf(buffer, size, "an unknown exception");
  }
  return buffer;
}

void ReportCallbackException(const char* where) {
  char text[512];
  DescribeCurrentException(text, sizeof text);
  try {
    // Reporting may itself throw; the fallback to stderr keeps that from escaping into the code
    // that called the callback.
    tb::process::ReportError(where, text);
  } catch (...) {
    std::fprintf(stderr, "korvani: %s %s\n", where, TBTerminalText(text).c_str());
  }
}

}  // namespace tb::events

using namespace tb::events;

extern "C" {

EventTargetRef GetApplicationEventTarget(void) {
  static EventTargetRef application = NewEventTarget(nullptr, ApplicationDefaultHandling, nullptr);
  return application;
}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP proc, ItemCount numTypes, const EventTypeSpec* list,
                             void* userData, EventHandlerRef* outRef) {
  if (target == nullptr || proc == nullptr || (numTypes > 0 && list == nullptr) || target->dead) return paramErr;
  auto* handler = new TBEventHandler;
  handler->target = target;
  handler->proc = proc;
  handler->userData = userData;
  handler->types.assign(list, list + numTypes);
  // Added at the end, which makes it the first to run in the next snapshot of this target.
  target->handlers.push_back(handler);
  if (outRef != nullptr) *outRef = handler;
  return noErr;
}

OSStatus AddEventTypesToHandler(EventHandlerRef handler, ItemCount numTypes, const EventTypeSpec* list) {
  if (handler == nullptr || handler->removed || (numTypes > 0 && list == nullptr)) return paramErr;
  for (ItemCount i = 0; i < numTypes; ++i) {
    bool present = std::any_of(handler->types.begin(), handler->types.end(), [&](const EventTypeSpec& spec) {
      return spec.eventClass == list[i].eventClass && spec.eventKind == list[i].eventKind;
    });
    if (!present) handler->types.push_back(list[i]);
  }
  return noErr;
}

OSStatus RemoveEventTypesFromHandler(EventHandlerRef handler, ItemCount numTypes, const EventTypeSpec* list) {
  if (handler == nullptr || handler->removed || (numTypes > 0 && list == nullptr)) return paramErr;
  for (ItemCount i = 0; i < numTypes; ++i) {
    std::erase_if(handler->types, [&](const EventTypeSpec& spec) {
      return spec.eventClass == list[i].eventClass && spec.eventKind == list[i].eventKind;
    });
  }
  return noErr;
}

// Also accepts a handler whose target has been disposed of: removed is set by then, but freed is
// not. The record outlives the call because snapshots of running dispatches may still point to it
// and read its removed flag.
OSStatus RemoveEventHandler(EventHandlerRef handler) {
  if (handler == nullptr || handler->freed) return paramErr;
  handler->freed = true;
  if (handler->target != nullptr) std::erase(handler->target->handlers, handler);
  handler->removed = true;
  handler->target = nullptr;
  DeferFree([handler] { delete handler; });
  return noErr;
}

OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target) {
  if (event == nullptr || target == nullptr) return paramErr;
  if (target->dead) return eventNotHandledErr;
  std::vector<EventTargetRef> chain;
  // The parents are fixed here, before any handler runs.
  for (EventTargetRef t = target; t != nullptr; t = t->parent) chain.push_back(t);
  // Keeps the event alive if a handler releases the sender's reference.
  RetainEvent(event);
  ++gDispatchDepth;
  OSStatus status = RunFrom(chain, 0, nullptr, 0, event);
  --gDispatchDepth;
  ReleaseEvent(event);
  // Only the outermost send deals with the queue. With a Qt application the frees are posted
  // instead of run here, so that callers further up the stack can still read the objects; without
  // one, no loop would run them later.
  if (gDispatchDepth == 0) {
    if (QCoreApplication::instance() == nullptr) {
      FlushDeferredFrees();
    } else if (gFlushAfterDispatch || !gDeferred.empty()) {
      gFlushAfterDispatch = false;
      PostFlush();
    }
  }
  return status;
}

OSStatus CallNextEventHandler(EventHandlerCallRef callRef, EventRef event) {
  if (callRef == nullptr || event == nullptr) return paramErr;
  callRef->nextCalled = true;
  // With handlers C, B, A in the snapshot, a call from C at index 0 resumes at index 1, B. From A,
  // index 3 is past the end, and the run moves on to the parent target.
  return RunFrom(*callRef->chain, callRef->targetIndex, callRef->snapshot, callRef->handlerIndex + 1, event);
}

}  // extern "C"
