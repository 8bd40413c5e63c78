// Links from MIDI controllers to an instrument's parameters, kept by the toolbox beside the
// unit. A controller message (0xB0 | channel, controller 0 to 119) that reaches the unit's render
// and has a link moves the linked parameter over its whole range, at the message's frame, and
// goes no further; the unit smooths the change as it smooths any. "Learn" links the next
// controller that arrives, from any source, to a parameter. The links travel with the unit's
// state: its class info (kAudioUnitProperty_ClassInfo) holds them under "MIDI controllers", an
// array of dictionaries with "channel" (0 to 15), "controller" and "parameter".
#pragma once

#include "toolbox/AudioUnit.h"
#include "toolbox/Export.h"

struct TBMIDIControllerLink {
  UInt8 channel;     // 0 to 15
  UInt8 controller;  // 0 to 119
  AudioUnitParameterID parameter;
};

enum : UInt32 { kTBMaxMIDIControllerLinks = 64 };

#ifdef __cplusplus
extern "C" {
#endif

// The next controller message links to parameter (replacing the parameter's link, if any).
// kAudioUnitErr_InvalidParameter for a parameter the unit does not have. Main thread.
TB_API OSStatus TBAudioUnitLearnMIDIController(AudioUnit unit, AudioUnitParameterID parameter);
// The parameter waiting for a controller, if any (true) .
TB_API Boolean TBAudioUnitIsLearningMIDIController(AudioUnit unit, AudioUnitParameterID* outParameter);
TB_API OSStatus TBAudioUnitCancelMIDILearn(AudioUnit unit);
// Links a controller directly (replacing what it or the parameter was linked to).
TB_API OSStatus TBAudioUnitLinkMIDIController(AudioUnit unit, UInt8 channel, UInt8 controller,
                                              AudioUnitParameterID parameter);
// Removes the parameter's link (and a learning for it); kAudioUnitErr_InvalidParameter when it had none.
TB_API OSStatus TBAudioUnitForgetMIDIController(AudioUnit unit, AudioUnitParameterID parameter);
// Copies up to *ioCount links, ordered by channel and controller; *ioCount becomes their number.
TB_API OSStatus TBAudioUnitCopyMIDIControllerLinks(AudioUnit unit, TBMIDIControllerLink* outLinks, UInt32* ioCount);

#ifdef __cplusplus
}
#endif
