// Controls that stand for a parameter, pictures of a sound, and the context menu of a control.
//
// A knob or slider given a parameter (TBSetControlParameter) edits it the way players expect:
// its tool tip and accessible name give the parameter's full name, its value with the unit;
// double-click resets it to the default; Return or the context menu's "Set Value…" opens a small
// entry that reads typed values with their unit ("440 Hz", "1.2 kHz", "-6 dB", "250 ms"), a
// value out of range is clamped with a beep and nonsense is refused (the value is kept); Shift
// while dragging, wheeling or pressing an arrow moves it finely; the wheel, the arrow keys and
// Page Up/Down step it. Each such change sends kEventControlValueFieldChanged like a drag, and
// TBGetControlParameterValue then gives the value exactly as typed or turned.
// Pop-up buttons and check boxes given a parameter take its name, tool tip and context menu.
#pragma once

#include "toolbox/Controls.h"
#include "toolbox/Export.h"

enum : UInt32 { kTBValueCurveLinear = 0, kTBValueCurveLogarithmic = 1 };

// Writes value as the user reads it ("1.40 kHz") into buffer, UTF-8 with its NUL in size bytes.
typedef void (*TBValueTextProc)(void* refCon, Float32 value, char* buffer, UInt32 size);

struct TBControlParameter {
  UInt32 structSize;  // sizeof(TBControlParameter)
  const char* name;   // full name, UTF-8 ("Oscillator 1 Wave"); copied
  const char* unit;   // what values are typed in: "Hz", "s", "ms", "dB", "%", "ct", "st", "oct", "" (copied)
  Float32 minValue;
  Float32 maxValue;
  Float32 defaultValue;
  UInt32 curve;               // how the control's positions spread over the range (logarithmic: minValue > 0)
  UInt32 parameterID;         // what the application's context-menu items act on (TBGetControlParameterID)
  TBValueTextProc valueText;  // null: the number and the unit
  void* valueTextRefCon;      // must stay valid while the control exists
};

// Control data tags of the picture controls, for SetControlData and GetControlData (part 0).
enum : ResType {
  kTBEnvelopeShapeTag = 'envl',   // TBEnvelopeShape
  kTBFilterResponseTag = 'fltr',  // TBFilterResponse
  kTBWaveShapeTag = 'wave',       // TBWaveShape
};

// The pictures draw inside their bounds inset by this many pixels on every side.
enum : SInt16 { kTBPictureInset = 6 };

// An ADSR envelope: times in seconds, drawn (and dragged) on a logarithmic scale from minTime
// to maxTime, each stage in a quarter of the width; sustain 0..1.
struct TBEnvelopeShape {
  Float32 attack;
  Float32 decay;
  Float32 sustain;
  Float32 release;
  Float32 minTime;
  Float32 maxTime;
};

// A resonant low-pass (a state-variable filter, whose damping falls from 2 to 0.05 as the
// resonance goes from 0 to 1): the response from 20 Hz to 20 kHz, -48 to +24 dB. modulatedCutoff (0 for none) is
// where the envelope has the cutoff now, drawn over the set curve while notes play.
struct TBFilterResponse {
  Float32 cutoff;     // Hz
  Float32 resonance;  // 0..1
  UInt32 poles;       // 2 (12 dB per octave) or 4 (24 dB)
  Float32 modulatedCutoff;
};

enum : UInt32 {
  kTBWaveSine = 0,
  kTBWaveTriangle,
  kTBWaveSaw,
  kTBWaveSquare,
  kTBWavePulse,
  kTBWaveSawDown,
  kTBWaveSampleHold,
};

// An oscillator's cycle (rate 0: two cycles) or an LFO over two seconds at its rate in Hz.
struct TBWaveShape {
  UInt32 wave;
  Float32 pulseWidth;  // 0..1, for kTBWavePulse
  Float32 rate;
};

typedef struct TBContextMenu* TBContextMenuRef;
typedef void (*TBContextMenuItemProc)(ControlRef control, void* refCon);
typedef void (*TBContextMenuBuilderProc)(ControlRef control, TBContextMenuRef menu, void* refCon);

#ifdef __cplusplus
extern "C" {
#endif

// Binds a control to a parameter (see above). The control's positions (its minimum to maximum)
// spread over minValue..maxValue along curve.
TB_API OSStatus TBSetControlParameter(ControlRef control, const TBControlParameter* parameter);
// The parameter's value the control shows; setting it moves the control and sends no event.
TB_API OSStatus TBSetControlParameterValue(ControlRef control, Float32 value);
TB_API OSStatus TBGetControlParameterValue(ControlRef control, Float32* outValue);
// The parameterID given to TBSetControlParameter; errUnknownControl for a control without one.
TB_API OSStatus TBGetControlParameterID(ControlRef control, UInt32* outID);

// The pictures, drawn with the toolbox's palette and sharp at any scale. An envelope graph's
// points can be dragged: the attack's peak sideways, the decay's end sideways and up or down
// (sustain), the sustain's end up or down, the release's end sideways.
TB_API OSStatus TBCreateEnvelopeGraphControl(WindowRef window, const Rect* bounds, const TBEnvelopeShape* shape,
                                             ControlRef* outControl);
TB_API OSStatus TBCreateFilterCurveControl(WindowRef window, const Rect* bounds, const TBFilterResponse* response,
                                           ControlRef* outControl);
TB_API OSStatus TBCreateWaveShapeControl(WindowRef window, const Rect* bounds, const TBWaveShape* shape,
                                         ControlRef* outControl);
// The name a screen reader gives a control (a picture, a read-out) that has no parameter.
TB_API OSStatus TBSetControlAccessibleName(ControlRef control, CFStringRef name);

// The context menu of a control with a parameter: the toolbox's own items ("Set Value…",
// "Reset to Default"), then those of every builder, in the order the builders were added.
// A builder is called each time the menu opens, with the control (see TBGetControlParameterID
// for the parameter), and appends its items with TBAppendContextMenuItem: this is how the
// application adds items of its own, such as "Learn MIDI Controller". An item's proc runs on the
// main thread once the menu has closed, only if the control still exists. The menu is valid only
// inside the builder's call. Builders are process-wide; add and remove them on the main thread.
TB_API OSStatus TBAddContextMenuBuilder(TBContextMenuBuilderProc builder, void* refCon);
TB_API OSStatus TBRemoveContextMenuBuilder(TBContextMenuBuilderProc builder,
                                           void* refCon);  // errUnknownControl if absent
// Appends an item (a separator before it when it is the first item of its builder).
TB_API OSStatus TBAppendContextMenuItem(TBContextMenuRef menu, CFStringRef text, Boolean enabled,
                                        TBContextMenuItemProc proc, void* refCon);

#ifdef __cplusplus
}
#endif
