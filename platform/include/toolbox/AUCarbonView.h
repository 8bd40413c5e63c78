// Editor views of audio units: components of type 'auvw' that build controls for a unit
// inside a window. The generic view 'auvw'/'gnrc'/'appl' is built into the toolbox.
#pragma once

#include "toolbox/AudioUnit.h"
#include "toolbox/Controls.h"
#include "toolbox/Export.h"

typedef ComponentInstance AudioUnitCarbonView;
typedef UInt32 AudioUnitCarbonViewEventID;

enum : OSType { kAUCarbonViewSubType_Generic = 'gnrc' };
enum : AudioUnitCarbonViewEventID {
  kAudioUnitCarbonViewEvent_MouseDownInControl = 0,
  kAudioUnitCarbonViewEvent_MouseUpInControl = 1,
};

struct AudioUnitParameter {
  AudioUnit mAudioUnit;
  AudioUnitParameterID mParameterID;
  AudioUnitScope mScope;
  AudioUnitElement mElement;
};

typedef void (*AudioUnitCarbonViewEventListener)(void* inUserData, AudioUnitCarbonView inView,
                                                 const AudioUnitParameter* inParameter,
                                                 AudioUnitCarbonViewEventID inEvent, const void* inEventParam);

#ifdef __cplusplus
extern "C" {
#endif

// The view builds its controls inside parent and returns its own (outermost) control.
TB_API OSStatus AudioUnitCarbonViewCreate(AudioUnitCarbonView view, AudioUnit unit, WindowRef window, ControlRef parent,
                                          const Float32Point* location, const Float32Point* size,
                                          ControlRef* outControl);
TB_API OSStatus AudioUnitCarbonViewSetEventListener(AudioUnitCarbonView view, AudioUnitCarbonViewEventListener listener,
                                                    void* userData);

#ifdef __cplusplus
}
#endif
