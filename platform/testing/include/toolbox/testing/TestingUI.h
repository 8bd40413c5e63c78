// Test hooks for windows, menus and controls: act as a user would and look at the result.
#pragma once

#include "toolbox/Controls.h"
#include "toolbox/Menus.h"
#include "toolbox/Windows.h"

#ifdef __cplusplus
extern "C" {
#endif

// Number of SysBeep calls since the process started.
unsigned TBBeepCount(void);
// Chooses an item of a menu of the menu bar as a user would (its QAction is triggered):
// paramErr for no such item, a separator or a disabled item.
OSStatus TBChooseMenuItem(MenuRef menu, MenuItemIndex item);
// Presses a key sequence ("Ctrl+Q") in the window as a user would; shortcuts of the menu bar
// fire through Qt's shortcut machinery.
OSStatus TBPressKeys(WindowRef window, const char* keySequence);
// Clicks the window's close box (the window manager's close request).
OSStatus TBClickCloseBox(WindowRef window);
// Runs the event loop for about milliseconds (at least one pass), freeing what was disposed.
void TBProcessEvents(int milliseconds);
// Renders the whole window, menu bar included, into a PNG file.
OSStatus TBGrabWindow(WindowRef window, const char* pngPath);
// Renders a menu of the bar as it looks when pulled down (marks, disabled items) into a PNG.
OSStatus TBGrabMenu(MenuRef menu, const char* pngPath);
// The text a user sees for a menu item, and for a menu's title in the window's menu bar, as
// Qt's accessibility layer reports it (mnemonics applied). Caller releases.
OSStatus TBCopyShownMenuItemText(MenuRef menu, MenuItemIndex item, CFStringRef* outText);
OSStatus TBCopyShownMenuTitle(WindowRef window, UInt16 menuIndex, CFStringRef* outText);  // 1-based
// The keyboard shortcut of an item in Qt's portable text ("Ctrl+Q"), empty when none.
OSStatus TBCopyMenuItemShortcut(MenuRef menu, MenuItemIndex item, CFStringRef* outText);
// The number of menus in the window's menu bar (0 when it shows none), and its height in pixels.
UInt16 TBCountMenuBarMenus(WindowRef window);
// True when the window's menu bar shows the menu (1-based) itself, not behind its "»" button.
Boolean TBIsMenuBarMenuShown(WindowRef window, UInt16 menuIndex);
int TBMenuBarHeight(WindowRef window);
// The size of the window's top-level frame and of its content widget as Qt has them.
void TBGetWindowFrameSize(WindowRef window, int* width, int* height);
void TBGetContentSize(WindowRef window, int* width, int* height);
// The user minimises the window from the window system, or brings it back.
void TBMinimizeWindowAsUser(WindowRef window, Boolean minimized);
// The user changes a control's value (slider, knob, check box, pop-up button) or presses a
// push button: the control's widget is driven, so the usual events follow.
OSStatus TBSetControlValueAsUser(ControlRef control, SInt32 value);
OSStatus TBClickControl(ControlRef control);
// The user drags across a control with the left button, from one point to another in the
// control's own logical coordinates, in steps, holding Shift when fine is true.
OSStatus TBDragControl(ControlRef control, float fromX, float fromY, float toX, float toY, Boolean fine);
OSStatus TBDoubleClickControl(ControlRef control);
// Turns the mouse wheel over a control by notches (up is positive).
OSStatus TBScrollControl(ControlRef control, int notches, Boolean fine);
// Types text into whatever has the keyboard focus in the window.
OSStatus TBTypeText(WindowRef window, const char* utf8);
// Gives a control the keyboard focus, and tells which control has it (null: none).
OSStatus TBFocusControl(ControlRef control);
ControlRef TBFocusedControl(WindowRef window);
// What a screen reader is told of a control: its accessible name, its value as text, and its
// value as a number (NaN when it has none). Caller releases the strings.
OSStatus TBCopyControlAccessibleName(ControlRef control, CFStringRef* outName);
OSStatus TBCopyControlAccessibleValue(ControlRef control, CFStringRef* outText, double* outNumber);
// Its accessible description (a picture says what it shows). Caller releases.
OSStatus TBCopyControlAccessibleDescription(ControlRef control, CFStringRef* outText);
// The context menu of a control as it would open: its items' texts (separators left out), and
// choosing one of them (0-based) as the user would; paramErr when there is no such item.
OSStatus TBCopyContextMenuItems(ControlRef control, CFArrayRef* outTexts);
OSStatus TBChooseContextMenuItem(ControlRef control, UInt32 index);
// Event loop timers that exist now.
UInt32 TBCountEventLoopTimers(void);
// The text a control shows (static text, buttons, group boxes, the pop-up's current item).
OSStatus TBCopyShownControlText(ControlRef control, CFStringRef* outText);
// The font family a control is drawn with.
OSStatus TBCopyControlFontFamily(ControlRef control, CFStringRef* outFamily);
// Whether the toolbox runs on a display someone sees (false for the offscreen platform).
Boolean TBHasRealDisplay(void);
// Number of windows that exist (not disposed), visible or not.
UInt32 TBCountLiveWindows(void);
// The next open-files dialog (TBRunOpenFilesDialog) is answered with these paths, as if the
// user had chosen them, without being shown; count 0 answers it as cancelled.
void TBAnswerNextOpenFilesDialog(const char* const* paths, UInt32 count);
// The user presses (down true) or releases a key of the computer keyboard in the window, as
// Qt names it ("H", "Z", "Escape"); autoRepeat marks the presses a held key repeats. Shortcuts
// see the press first, as they do a real one.
OSStatus TBKeyAsUser(WindowRef window, const char* key, Boolean down, Boolean autoRepeat);
// The user presses (action 0), drags to (1) or releases (2) the left mouse button at a point of
// the window's content area; the widget under the point (or the one pressed) gets it.
OSStatus TBMouseAsUser(WindowRef window, SInt16 x, SInt16 y, int action);
// The first control of the window (depth first) bound to the parameter (TBSetControlParameter).
OSStatus TBFindControlWithParameterID(WindowRef window, UInt32 parameterID, ControlRef* outControl);
// The name filter the last open-files dialog offered ("MIDI files (*.mid ...)"). Caller releases.
CFStringRef TBCopyLastOpenFilesDialogFilter(void);
// The folder the last open-files dialog showed first ("" for none). Caller releases.
CFStringRef TBCopyLastOpenFilesDialogFolder(void);
// The next save dialog (TBRunSaveFileDialog) is answered with path, as if the user had chosen
// it, without being shown; null answers it as cancelled.
void TBAnswerNextSaveFileDialog(const char* path);
// The path the last save dialog offered. Caller releases.
CFStringRef TBCopyLastSaveFileDialogSuggestion(void);

#ifdef __cplusplus
}
#endif
