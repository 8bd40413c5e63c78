// Windows. Each window has a root control that fills its content area; the menu bar, when
// shown in the window, sits above the content area and is not part of it.
#pragma once

#include "toolbox/Events.h"
#include "toolbox/Export.h"

typedef struct TBWindow* WindowRef;
typedef UInt16 WindowRegionCode;

enum : WindowRegionCode { kWindowStructureRgn = 32, kWindowContentRgn = 33 };

#ifdef __cplusplus
extern "C" {
#endif

TB_API EventTargetRef GetWindowEventTarget(WindowRef window);
TB_API void SetWRefCon(WindowRef window, SRefCon data);
TB_API SRefCon GetWRefCon(WindowRef window);
TB_API void ShowWindow(WindowRef window);
TB_API void HideWindow(WindowRef window);
TB_API Boolean IsWindowVisible(WindowRef window);
// Visible and on the screen: not minimised, unmapped or unexposed by the window system. Handlers
// hear kEventWindowShown and kEventWindowHidden when this changes; nothing unseen needs drawing.
TB_API Boolean TBIsWindowSeen(WindowRef window);
// The content area becomes exactly width x height.
TB_API void SizeWindow(WindowRef window, short width, short height, Boolean updateFlag);
// Content: the content area in global coordinates. Structure: the whole window, menu bar included.
TB_API OSStatus GetWindowBounds(WindowRef window, WindowRegionCode region, Rect* outBounds);
// Structure: places the whole window's top-left corner at the rectangle's, and gives a resizable
// window the rectangle's size. The first ShowWindow then leaves it there (unplaced windows open
// in the middle of the screen). Content is refused (paramErr).
TB_API OSStatus SetWindowBounds(WindowRef window, WindowRegionCode region, const Rect* bounds);
// The part of the screen that the window lies on most (the primary screen when none) that
// windows may use: the whole screen without panels and docks.
TB_API OSStatus TBGetWindowAvailableBounds(WindowRef window, Rect* outBounds);
TB_API OSStatus SetWindowTitleWithCFString(WindowRef window, CFStringRef title);
TB_API OSStatus CopyWindowTitleAsCFString(WindowRef window, CFStringRef* outTitle);
// A one-line status shown under the window's content (a notice that never blocks: the content
// keeps its size, the window grows by the line); null or empty text takes the line away.
TB_API OSStatus TBSetWindowStatusText(WindowRef window, CFStringRef text);
// The status line's whole text (empty when there is none); the caller releases it.
TB_API OSStatus TBCopyWindowStatusText(WindowRef window, CFStringRef* outText);
// Disposes the window and its controls. Safe from inside the window's own event handler: the
// window goes once the callback has returned, and no further event reaches its handlers.
TB_API void DisposeWindow(WindowRef window);
// The window that is in front, or null.
TB_API WindowRef FrontWindow(void);

#ifdef __cplusplus
}
#endif
