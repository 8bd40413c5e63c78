// What the audio thread measures for the program's windows, written there as atomics only and
// read from any thread: the notes an instrument is playing, taken from the messages its renders
// get (whoever sent them), and the output unit's level, load and missed cycles.
#pragma once

#include "toolbox/AudioUnit.h"
#include "toolbox/Export.h"

// Notes as bitmaps over all 16 channels: bit n % 64 of word n / 64 is note n.
struct TBUnitNoteState {
  UInt64 held[2];       // a note-on came and no note-off yet
  UInt64 sustained[2];  // released while the sustain pedal of its channel is down
  UInt64 messages;      // channel messages rendered since the unit opened
};

struct TBOutputMeters {
  Float32 peak[2];           // highest absolute sample of each channel since the previous call
  Boolean clipped[2];        // a sample went over full scale (|x| > 1) since the previous call
  UInt64 cycles;             // device cycles rendered since the unit opened
  UInt64 workNanoseconds;    // time spent rendering them
  UInt64 budgetNanoseconds;  // the time those cycles last (frames / sample rate)
  Float32 peakLoad;          // the largest single cycle's work / budget since the previous call
  UInt64 late;               // cycles whose work took longer than the cycle lasts
  UInt64 skipped;            // cycles the device ran without us (a gap in its clock)
};

#ifdef __cplusplus
extern "C" {
#endif

// badComponentInstance for a handle that is not open; an instrument that takes no MIDI reports none.
TB_API OSStatus TBAudioUnitGetNoteState(AudioUnit unit, TBUnitNoteState* outState);
// The output unit's meters; the peaks, clip flags and peak load start again after each call,
// so one reader (the window that shows them) should call it.
TB_API OSStatus TBOutputUnitGetMeters(AudioUnit outputUnit, TBOutputMeters* outMeters);
// The channels the output unit's input renders and those its device takes. Where the input has
// more, the rest are mixed into the device's; the meters and the recording take the device's
// first two either way.
TB_API OSStatus TBOutputUnitGetChannels(AudioUnit outputUnit, UInt32* outInputChannels, UInt32* outDeviceChannels);

#ifdef __cplusplus
}
#endif
