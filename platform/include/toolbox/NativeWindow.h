// A control that is a native window of the window system, for an editor drawn by another
// toolkit inside the toolbox's window: a plug-in's own user interface embeds its X11 window in it.
// Main thread.
#pragma once

#include "toolbox/Controls.h"
#include "toolbox/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

// True when windows are the window system's own (Qt's xcb platform), false headless (offscreen).
TB_API Boolean TBNativeWindowsAvailable(void);
// A control at bounds in window whose widget has a native window of its own; its ID (an X11
// window) in outNativeWindow. unimpErr when the platform has no native windows.
TB_API OSStatus TBCreateNativeWindowControl(WindowRef window, const Rect* bounds, ControlRef* outControl,
                                            UInt64* outNativeWindow);

#ifdef __cplusplus
}
#endif
