// JACK transport: where the studio's shared timeline stands, and starting, stopping and moving
// it. Every program on the JACK server shares it; without a JACK server these do nothing.
#pragma once

#include "toolbox/CoreTypes.h"
#include "toolbox/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TBTransportPosition {
  Boolean rolling;
  UInt32 frame;       // the transport's frame at the start of the current cycle
  UInt32 sampleRate;  // frames per second
  // Given only while a timebase master runs: the bar and beat (from 1), the tick in the beat,
  // the tempo and the metre.
  Boolean hasBarBeat;
  SInt32 bar;
  SInt32 beat;
  SInt32 tick;
  Float64 ticksPerBeat;
  Float64 beatsPerMinute;
  Float32 beatsPerBar;
  Float32 beatType;
} TBTransportPosition;

// Where the transport stood at the start of the current JACK cycle; false while Korvani has no
// JACK client. Any thread, the render thread too (no lock, no allocation).
TB_API Boolean TBTransportGetPosition(TBTransportPosition* outPosition);
// Main thread; each returns false without a JACK client.
TB_API Boolean TBTransportStart(void);
TB_API Boolean TBTransportStop(void);
TB_API Boolean TBTransportLocate(UInt32 frame);

#ifdef __cplusplus
}
#endif
