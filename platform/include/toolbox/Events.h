// Events, event targets and handlers, and the application event loop.
// Targets form a chain control -> window -> application. Sending an event to a target runs
// its handlers newest first; a handler's eventNotHandledErr passes the event on to the next
// handler, then to the parent target, and finally to the default handling.
#pragma once

#include "toolbox/CoreFoundation.h"
#include "toolbox/Export.h"

typedef struct TBEvent* EventRef;
typedef struct TBEventTarget* EventTargetRef;
typedef struct TBEventHandler* EventHandlerRef;
typedef struct TBEventHandlerCall* EventHandlerCallRef;
typedef struct TBEventLoop* EventLoopRef;
typedef struct TBEventLoopTimer* EventLoopTimerRef;
typedef struct TBMenu* MenuRef;
typedef UInt32 EventParamName;
typedef UInt32 EventParamType;
typedef double EventTime;           // seconds
typedef double EventTimerInterval;  // seconds
typedef UInt32 MenuCommand;

typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef callRef, EventRef event, void* userData);
typedef EventHandlerProcPtr EventHandlerUPP;
typedef void (*EventLoopTimerProcPtr)(EventLoopTimerRef timer, void* userData);
typedef EventLoopTimerProcPtr EventLoopTimerUPP;

inline EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc) { return proc; }
inline EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr proc) { return proc; }

struct EventTypeSpec {
  UInt32 eventClass;
  UInt32 eventKind;
};

// A menu command. Only commandID is needed by most handlers.
struct HICommand {
  UInt32 attributes;
  UInt32 commandID;
  struct {
    MenuRef menuRef;
    UInt16 menuItemIndex;
  } menu;
};

enum : UInt32 {
  kEventClassCommand = 'cmds',
  kEventClassWindow = 'wind',
  kEventClassControl = 'cntl',
  kEventClassApplication = 'appl',
};
enum : UInt32 {
  kEventCommandProcess = 1,
  kEventCommandUpdateStatus = 2,
  kEventWindowShown = 24,   // the window became visible (shown, or brought back from minimised)
  kEventWindowHidden = 25,  // it is hidden or minimised: nothing in it is seen
  kEventWindowClose = 72,
  kEventWindowClosed = 73,
  kEventWindowBoundsChanged = 27,
  kEventControlValueFieldChanged = 151,
  kEventControlBoundsChanged = 154,
  // The user took hold of a control to drag it (a slider, a knob, a point of a picture) and let
  // it go: the value changes in between are one edit.
  kEventControlGestureBegan = 160,
  kEventControlGestureEnded = 161,
};
enum : EventParamName {
  kEventParamDirectObject = '----',
  kEventParamWindowRef = 'wind',
  kEventParamControlRef = 'ctrl',
};
enum : EventParamType {
  typeHICommand = 'hcmd',
  typeWindowRef = 'wind',
  typeControlRef = 'ctrl',
  typeUInt32 = 'magn',
  typeSInt32 = 'long',
};
enum : MenuCommand {
  kHICommandQuit = 'quit',
  // Closes the front window as its close box does (the window's default handling).
  kHICommandClose = 'clos',
  kHICommandOK = 'ok  ',
  kHICommandCancel = 'not!',
};
enum : UInt32 { kEventAttributeNone = 0, kEventAttributeUserEvent = 1 };

constexpr EventTimerInterval kEventDurationSecond = 1.0;
constexpr EventTimerInterval kEventDurationMillisecond = 0.001;

#ifdef __cplusplus
extern "C" {
#endif

TB_API OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                                    const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
TB_API OSStatus AddEventTypesToHandler(EventHandlerRef handler, ItemCount numTypes, const EventTypeSpec* list);
TB_API OSStatus RemoveEventTypesFromHandler(EventHandlerRef handler, ItemCount numTypes, const EventTypeSpec* list);
// Safe from inside the handler's own callback.
TB_API OSStatus RemoveEventHandler(EventHandlerRef handler);

TB_API OSStatus CreateEvent(CFAllocatorRef alloc, UInt32 eventClass, UInt32 eventKind, EventTime when,
                            UInt32 attributes, EventRef* outEvent);
TB_API EventRef RetainEvent(EventRef event);
TB_API void ReleaseEvent(EventRef event);
TB_API UInt32 GetEventClass(EventRef event);
TB_API UInt32 GetEventKind(EventRef event);
TB_API OSStatus SetEventParameter(EventRef event, EventParamName name, EventParamType type, ByteCount size,
                                  const void* data);
// Copies at most bufferSize bytes of the parameter; eventParameterNotFoundErr when absent.
TB_API OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                                  EventParamType* outActualType, ByteCount bufferSize, ByteCount* outActualSize,
                                  void* outData);

// Dispatches through the target chain (see above). Returns the final handler's status, or the
// default handling's; eventNotHandledErr when nothing took the event. An exception escaping a
// handler is caught, reported on standard error, and counts as not handled.
TB_API OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target);
// Calls the next handler in the chain from inside a handler.
TB_API OSStatus CallNextEventHandler(EventHandlerCallRef callRef, EventRef event);

TB_API EventTargetRef GetApplicationEventTarget(void);
// The front window's target when a window is active, else the application's.
TB_API EventTargetRef GetUserFocusEventTarget(void);
// Sends a command-process event carrying the command to the user focus.
TB_API OSStatus ProcessHICommand(const HICommand* command);

// Runs the event loop on the main thread until QuitApplicationEventLoop. The default handling
// of the command 'quit' quits the loop.
TB_API void RunApplicationEventLoop(void);
TB_API void QuitApplicationEventLoop(void);

TB_API EventLoopRef GetMainEventLoop(void);
// Calls proc on the main thread after fireDelay, then every interval (0: once). A repeating
// timer's firings a tenth of a second or more apart may each come up to a quarter of that
// early or late, to share a wake-up with another timer; they keep their rate. One-shot timers
// and faster firings come at their moment.
TB_API OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval fireDelay, EventTimerInterval interval,
                                      EventLoopTimerUPP proc, void* userData, EventLoopTimerRef* outTimer);
TB_API OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer);
// Moves the timer's next firing to nextFire seconds from now (also from inside its own proc);
// a repeating timer goes on at its interval after that firing.
TB_API OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef timer, EventTimerInterval nextFire);

#ifdef __cplusplus
}
#endif
