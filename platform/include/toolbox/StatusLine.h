// The status line: one row at the bottom of a window showing how the sound goes. From left to
// right: a MIDI activity light, a stereo output peak meter in dBFS with a clip light that stays
// on until it is clicked, the DSP load, the count of late and skipped cycles, and a text (the
// device, its sample rate, buffer size and latency, or a notice). The owner feeds it values;
// the control repaints only what changed.
#pragma once

#include "toolbox/Controls.h"
#include "toolbox/Export.h"

struct StatusLineValues {
  Boolean midiActivity;     // a message arrived since the last values
  Float32 peak[2];          // linear peak of each output channel since the last values
  Boolean clipped[2];       // a sample of that channel reached full scale
  Float32 dspLoad;          // the cycle's work against its budget, 0 to 1 (or more when late)
  UInt64 lateOrSkipped;     // cycles late or skipped since the output started
  Float64 recordedSeconds;  // the time recorded so far; negative while not recording
  CFStringRef device;       // "JACK (default) · 48000 Hz · 128 frames · 2.7 ms"; may be null
  CFStringRef notice;       // shown instead of the device text when not null ("JACK server lost")
  Boolean silent;           // the output is heard nowhere (the Null Output): the meter rests and reads "silent"
};

enum : OSType { kControlKindStatusLine = 'stln' };

#ifdef __cplusplus
extern "C" {
#endif

TB_API OSStatus CreateStatusLineControl(WindowRef window, const Rect* bounds, ControlRef* outControl);
// Strings are copied; the caller keeps its references.
TB_API OSStatus SetStatusLineValues(ControlRef statusLine, const StatusLineValues* values);
// Whether the clip light is on (it stays on until the user clicks it, or ResetStatusLineClip).
TB_API Boolean StatusLineClipHeld(ControlRef statusLine);
TB_API OSStatus ResetStatusLineClip(ControlRef statusLine);
// The meter's reading in dBFS of a channel (0 left, 1 right): the peak it shows now, which falls
// back at 20 dB a second after a louder one; -inf for silence.
TB_API Float32 StatusLineMeterDecibels(ControlRef statusLine, UInt32 channel);
// The texts shown (load, cycles, device or notice, recording time), joined by "  ". Caller releases.
TB_API CFStringRef CopyStatusLineText(ControlRef statusLine);
TB_API SInt16 StatusLinePreferredHeight(void);

#ifdef __cplusplus
}
#endif
