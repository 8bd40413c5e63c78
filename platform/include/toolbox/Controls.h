// Controls. Bounds are always in the window's content coordinates (the root control's origin
// is the content area's top left), whichever control a control is embedded in.
// Every control has an event target whose parent is its window's target. A control whose value
// the user changes receives kEventControlValueFieldChanged; SetControlBounds sends
// kEventControlBoundsChanged. Both carry the control as kEventParamDirectObject (typeControlRef).
#pragma once

#include "toolbox/Export.h"
#include "toolbox/Menus.h"
#include "toolbox/Windows.h"

typedef struct TBControl* ControlRef;
typedef ControlRef HIViewRef;
typedef UInt16 ControlSliderOrientation;
typedef void (*ControlActionProcPtr)(ControlRef control, SInt16 part);
typedef UInt32 ResType;
typedef SInt16 ControlPartCode;
typedef ControlActionProcPtr ControlActionUPP;

struct ControlID {
  OSType signature;
  SInt32 id;
};

// Text style of a control; only the fields named by flags are used.
struct ControlFontStyleRec {
  SInt16 flags;
  SInt16 size;   // points
  SInt16 style;  // bold = 1
  SInt16 just;   // teFlushLeft 0, teCenter 1, teFlushRight -1
};
enum : SInt16 { kControlUseFaceMask = 0x0002, kControlUseSizeMask = 0x0004, kControlUseJustMask = 0x0040 };
enum : SInt16 { teFlushLeft = 0, teCenter = 1, teFlushRight = -1 };
enum : SInt16 { bold = 1 };
enum : ControlSliderOrientation { kControlSliderHorizontal = 0, kControlSliderVertical = 1 };
// Control data of text fields (SetControlData, part 0): the grey hint shown while it is empty.
enum : ResType { kControlEditTextPlaceholderTag = 'plac' };  // CFStringRef

#ifdef __cplusplus
extern "C" {
#endif

TB_API OSStatus GetRootControl(WindowRef window, ControlRef* outControl);
TB_API OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl);  // errUnknownControl
TB_API OSStatus SetControlID(ControlRef control, const ControlID* id);
TB_API void SetControlReference(ControlRef control, SRefCon data);
TB_API SRefCon GetControlReference(ControlRef control);
TB_API Rect* GetControlBounds(ControlRef control, Rect* outBounds);
TB_API void SetControlBounds(ControlRef control, const Rect* bounds);
TB_API EventTargetRef GetControlEventTarget(ControlRef control);
TB_API WindowRef GetControlOwner(ControlRef control);
// Moves control into container (a root control, user pane or group box); bounds stay as given.
TB_API OSStatus EmbedControl(ControlRef control, ControlRef container);
TB_API void DisposeControl(ControlRef control);  // and every control embedded in it
TB_API void ShowControl(ControlRef control);
TB_API void HideControl(ControlRef control);
TB_API Boolean IsControlVisible(ControlRef control);
TB_API void SetControlVisibility(ControlRef control, Boolean visible, Boolean draw);
// A disabled control is drawn dimmed and takes no click or key.
TB_API OSStatus EnableControl(ControlRef control);
TB_API OSStatus DisableControl(ControlRef control);
TB_API Boolean IsControlEnabled(ControlRef control);
// True while the user holds the control down (a slider's knob being dragged, a button pressed).
TB_API Boolean TBIsControlPressed(ControlRef control);

TB_API SInt32 GetControl32BitValue(ControlRef control);
TB_API void SetControl32BitValue(ControlRef control, SInt32 value);  // sends no event
TB_API SInt32 GetControl32BitMinimum(ControlRef control);
TB_API void SetControl32BitMinimum(ControlRef control, SInt32 minimum);
TB_API SInt32 GetControl32BitMaximum(ControlRef control);
TB_API void SetControl32BitMaximum(ControlRef control, SInt32 maximum);
// Title of buttons and group boxes; the text of static text controls. Shown literally.
TB_API OSStatus SetControlTitleWithCFString(ControlRef control, CFStringRef title);
TB_API OSStatus CopyControlTitleAsCFString(ControlRef control, CFStringRef* outTitle);
TB_API OSStatus SetControlFontStyle(ControlRef control, const ControlFontStyleRec* style);
// A short text shown when the pointer rests on the control.
TB_API OSStatus SetControlHelpText(ControlRef control, CFStringRef text);

// Data of a control kind, by tag (part 0): errDataNotSupported for a tag the kind does not know.
// Setting data sends no event; a user's change of it (dragging an envelope's points) sends
// kEventControlValueFieldChanged.
TB_API OSStatus SetControlData(ControlRef control, ControlPartCode part, ResType tag, Size size, const void* data);
TB_API OSStatus GetControlData(ControlRef control, ControlPartCode part, ResType tag, Size bufferSize, void* outBuffer,
                               Size* outActualSize);

// Creation: each new control is embedded in the window's root control.
TB_API OSStatus CreateStaticTextControl(WindowRef window, const Rect* bounds, CFStringRef text,
                                        const ControlFontStyleRec* style, ControlRef* outControl);
TB_API OSStatus CreateSliderControl(WindowRef window, const Rect* bounds, SInt32 value, SInt32 minimum, SInt32 maximum,
                                    ControlSliderOrientation orientation, UInt16 numTickMarks, Boolean liveTracking,
                                    ControlActionUPP actionProc, ControlRef* outControl);
// A rotary knob; dragging or the wheel changes its value.
TB_API OSStatus CreateKnobControl(WindowRef window, const Rect* bounds, SInt32 value, SInt32 minimum, SInt32 maximum,
                                  ControlRef* outControl);
// Pressing the button sends kEventControlValueFieldChanged too (its value stays 0).
TB_API OSStatus CreatePushButtonControl(WindowRef window, const Rect* bounds, CFStringRef title,
                                        ControlRef* outControl);
TB_API OSStatus CreateCheckBoxControl(WindowRef window, const Rect* bounds, CFStringRef title, SInt32 initialValue,
                                      Boolean autoToggle, ControlRef* outControl);
// The value is the 1-based index of the chosen item of menu; the control takes the menu over.
TB_API OSStatus CreatePopupButtonControl(WindowRef window, const Rect* bounds, CFStringRef title, MenuRef menu,
                                         ControlRef* outControl);
TB_API OSStatus CreateGroupBoxControl(WindowRef window, const Rect* bounds, CFStringRef title, Boolean primary,
                                      ControlRef* outControl);
TB_API OSStatus CreateUserPaneControl(WindowRef window, const Rect* bounds, UInt32 features, ControlRef* outControl);
// A one-line text field; its title is its text. Each change the user makes sends
// kEventControlValueFieldChanged.
TB_API OSStatus CreateEditUnicodeTextControl(WindowRef window, const Rect* bounds, CFStringRef text, Boolean isPassword,
                                             const ControlFontStyleRec* style, ControlRef* outControl);
// A container that scrolls what is embedded in it. The bounds given to a control embedded in it
// are where it lies while the view is scrolled to the top (window content coordinates); the
// content reaches as far as its lowest and rightmost control. GetControlBounds of such a control
// tells where it is shown now. The wheel and the scroll bars move it; focusing a control in it
// scrolls that control into sight.
TB_API OSStatus TBCreateScrollViewControl(WindowRef window, const Rect* bounds, ControlRef* outControl);
// The room a scroll view's bar takes across: a vertical bar's width, a horizontal bar's height.
TB_API SInt16 TBScrollViewBarThickness(void);

#ifdef __cplusplus
}
#endif
