// Windows. Each window has a root control that fills its content area; the menu bar, when
// shown in the window, sits above the content area and is not part of it.
#pragma once

#include "toolbox/Events.h"

typedef struct TBWindow* WindowRef;
typedef UInt16 WindowRegionCode;

enum : WindowRegionCode { kWindowStructureRgn = 32, kWindowContentRgn = 33 };

#ifdef __cplusplus
extern "C" {
#endif

EventTargetRef GetWindowEventTarget(WindowRef window);
void SetWRefCon(WindowRef window, SRefCon data);
SRefCon GetWRefCon(WindowRef window);
void ShowWindow(WindowRef window);
void HideWindow(WindowRef window);
Boolean IsWindowVisible(WindowRef window);
// The content area becomes exactly width x height.
void SizeWindow(WindowRef window, short width, short height, Boolean updateFlag);
// Content: the content area in global coordinates. Structure: the whole window, menu bar included.
OSStatus GetWindowBounds(WindowRef window, WindowRegionCode region, Rect* outBounds);
OSStatus SetWindowTitleWithCFString(WindowRef window, CFStringRef title);
OSStatus CopyWindowTitleAsCFString(WindowRef window, CFStringRef* outTitle);
// A one-line status shown under the window's content (a notice that never blocks: the content
// keeps its size, the window grows by the line); null or empty text takes the line away.
OSStatus TBSetWindowStatusText(WindowRef window, CFStringRef text);
// The status line's whole text (empty when there is none); the caller releases it.
OSStatus TBCopyWindowStatusText(WindowRef window, CFStringRef* outText);
// Disposes the window and its controls. Safe from inside the window's own event handler: the
// window goes once the callback has returned, and no further event reaches its handlers.
void DisposeWindow(WindowRef window);
// The window that is in front, or null.
WindowRef FrontWindow(void);

#ifdef __cplusplus
}
#endif
