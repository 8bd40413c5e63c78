// The keyboard strip: a control that shows a piano keyboard of at least five octaves, with
// buttons that shift it by an octave. Pressing a key with the mouse, or dragging across keys,
// plays notes: the velocity comes from where the key is struck, soft at its top edge (far from
// the player) and loud at its front edge, as on a real key. While its window is active and no
// text field has the focus, the computer keyboard plays it too: A W S E D F T G Y H U J K O L P
// ; ' from C of the typing octave, Z and X move that octave down and up, C and V lower and
// raise the typing velocity; auto-repeat is ignored and a held key holds its note. Keys with
// Ctrl, Alt or Meta are left to the shortcuts.
// The strip plays nothing itself: it tells its note proc. It lights the keys it is told are
// sounding (SetKeyboardStripLitNotes), whoever plays them.
#pragma once

#include "toolbox/Controls.h"
#include "toolbox/Export.h"

// Note on (velocity 1 to 127) or off (velocity 0) of the strip's own playing; main thread.
typedef void (*KeyboardStripNoteProc)(ControlRef strip, UInt8 note, UInt8 velocity, void* refCon);
// The typing octave's C or the typing velocity changed (Z, X, C or V); main thread.
typedef void (*KeyboardStripTypingProc)(ControlRef strip, UInt8 typingNote, UInt8 typingVelocity, void* refCon);

// Notes as a bitmap: bit n % 64 of word n / 64 is note n.
struct KeyboardNotes {
  UInt64 words[2];
};

enum : OSType { kControlKindKeyboardStrip = 'keys' };
enum : UInt8 { kKeyboardStripDefaultVelocity = 100 };

#ifdef __cplusplus
extern "C" {
#endif

TB_API OSStatus CreateKeyboardStripControl(WindowRef window, const Rect* bounds, ControlRef* outControl);
TB_API OSStatus SetKeyboardStripNoteProc(ControlRef strip, KeyboardStripNoteProc proc, void* refCon);
TB_API OSStatus SetKeyboardStripTypingProc(ControlRef strip, KeyboardStripTypingProc proc, void* refCon);
// held: keys down; sustained: released but still sounding (a pedal holds them), lit paler.
TB_API OSStatus SetKeyboardStripLitNotes(ControlRef strip, const KeyboardNotes* held, const KeyboardNotes* sustained);
TB_API OSStatus GetKeyboardStripLitNotes(ControlRef strip, KeyboardNotes* outHeld, KeyboardNotes* outSustained);
// The lowest C shown (a multiple of 12; the strip keeps its keys within 0 to 127).
TB_API OSStatus SetKeyboardStripLowestNote(ControlRef strip, UInt8 note);
TB_API UInt8 GetKeyboardStripLowestNote(ControlRef strip);
// The note the home row's A key plays (the typing octave's C), and the typing velocity.
TB_API UInt8 GetKeyboardStripTypingNote(ControlRef strip);
TB_API UInt8 GetKeyboardStripTypingVelocity(ControlRef strip);
// A key's bounds in content coordinates, from its top to its front edge; the black keys cover
// parts of a white key's sides, never its middle. paramErr when the note is not shown.
TB_API OSStatus GetKeyboardStripKeyBounds(ControlRef strip, UInt8 note, Rect* outBounds);
// Releases every note the strip holds (mouse and computer keyboard), telling the note proc.
TB_API OSStatus ReleaseKeyboardStripNotes(ControlRef strip);
// The height the strip is drawn for; a strip given another height scales its keys.
TB_API SInt16 KeyboardStripPreferredHeight(void);

#ifdef __cplusplus
}
#endif
