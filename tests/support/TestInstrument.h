// The test instrument: a small deterministic music device that the suites register in-process
// and build into component libraries. A note-on sets the output level to velocity / 128 from
// its frame on (left +level, right -level, times the "Gain" parameter), a note-off sets it to 0.
// It keeps every MIDI message it is given, with the render it came in and the stream frame at
// which it took effect, for the test thread to read without a lock.
#pragma once

#include <cstdint>

#include "toolbox/ComponentPlugin.h"

namespace testsupport {

// The in-process instrument (RegisterTestInstrument); libraries list it under identities of their own.
constexpr ComponentDescription kTestInstrument{'aumu', 'Ktst', 'Kwv0', 0, 0};

// Properties, global scope.
constexpr AudioUnitPropertyID kTestInstrumentProperty_Messages = 0x10000;     // read: ReceivedMessage[]
constexpr AudioUnitPropertyID kTestInstrumentProperty_RenderCount = 0x10001;  // read: UInt32
constexpr AudioUnitPropertyID kTestInstrumentProperty_Clear = 0x10002;        // write anything: forget the messages
constexpr AudioUnitPropertyID kTestInstrumentProperty_ResetCount = 0x10003;   // read: UInt32

// kAudioUnitProperty_ClassInfo: its state, a dictionary {"Gain": number}.
// Parameters: "Gain" (listed, 0 to 1), and a stall: the next render takes this many
// milliseconds, once (an overloaded plug-in; not listed).
constexpr AudioUnitParameterID kTestInstrumentGain = 0;
constexpr AudioUnitParameterID kTestInstrumentStallMs = 1;

// A MIDI message as the instrument got it.
struct ReceivedMessage {
  int64_t frame;        // the render's sample time plus the offset
  UInt32 offset;        // within the render
  UInt32 renderFrames;  // the length of the render it came in
  UInt32 render;        // how many renders came before that one
  UInt8 status, data1, data2;
};

namespace testinstrument {

// The plug-in interface with its open and close calls, for a component list.
extern const KvAudioUnitInterface kInterface;
void* Open(ComponentInstance);
// An instance whose view list (kAudioUnitProperty_GetUIComponentList) is the first `bytes` bytes of views.
void* OpenWithViews(const ComponentDescription* views, UInt32 bytes);
void Close(void* self);

// The in-process list: kTestInstrument, named "In-process Test Instrument".
const KvComponentList* InProcessList();

// Over every instance of this copy of the instrument (each library and each program has its own).
int OpenInstances();
int MIDIEvents();
int Resets();

}  // namespace testinstrument
}  // namespace testsupport
