// The audio hardware layer: the output devices of the machine.
// Devices: the JACK server when one is reachable (never started by us), ALSA PCM playback
// devices, the "Null Output" (always present, paced in real time), and, in programs linked with
// the testing library, test devices declared in $KORVANI_TEST_AUDIO_DEVICES. The default output
// device is JACK, else ALSA's default when it opens, else the Null Output.
#pragma once

#include "toolbox/AudioUnit.h"
#include "toolbox/Export.h"

typedef UInt32 AudioDeviceID;
typedef UInt32 AudioHardwarePropertyID;
typedef UInt32 AudioDevicePropertyID;

enum : AudioDeviceID { kAudioDeviceUnknown = 0 };

enum : AudioHardwarePropertyID {
  kAudioHardwarePropertyDevices = 'dev#',              // array of AudioDeviceID
  kAudioHardwarePropertyDefaultOutputDevice = 'dOut',  // AudioDeviceID
};
enum : AudioDevicePropertyID {
  kAudioDevicePropertyStreamConfiguration = 'slay',  // AudioBufferList, mData null
  kAudioDevicePropertyDeviceNameCFString = 'lnam',   // CFStringRef the caller releases
  kAudioDevicePropertyBufferFrameSize = 'fsiz',      // UInt32
  kAudioDevicePropertyNominalSampleRate = 'nsrt',    // Float64
  kAudioDevicePropertyDeviceIsAlive = 'livn',        // UInt32
  // UInt32, 1 for a device that other programs play on at the same time (a JACK server,
  // PipeWire's JACK): its buffer size is theirs too.
  kAudioDevicePropertySharedWithOtherPrograms = 'shrd',
};

enum : OSStatus {
  kAudioHardwareNoError = 0,
  kAudioHardwareNotRunningError = 'stop',
  kAudioHardwareUnspecifiedError = 'what',
  kAudioHardwareUnknownPropertyError = 'who?',
  kAudioHardwareBadPropertySizeError = '!siz',
  kAudioHardwareIllegalOperationError = 'nope',
  kAudioHardwareBadDeviceError = '!dev',
  kAudioDeviceUnsupportedFormatError = '!dat',
};

#ifdef __cplusplus
extern "C" {
#endif

TB_API OSStatus AudioHardwareGetPropertyInfo(AudioHardwarePropertyID id, UInt32* outSize, Boolean* outWritable);
TB_API OSStatus AudioHardwareGetProperty(AudioHardwarePropertyID id, UInt32* ioSize, void* outData);
TB_API OSStatus AudioDeviceGetPropertyInfo(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                           AudioDevicePropertyID id, UInt32* outSize, Boolean* outWritable);
TB_API OSStatus AudioDeviceGetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                                       UInt32* ioSize, void* outData);
// 'fsiz': 0 when the device took the buffer size, an error status when it refuses.
TB_API OSStatus AudioDeviceSetProperty(AudioDeviceID device, const AudioTimeStamp* when, UInt32 channel,
                                       Boolean isInput, AudioDevicePropertyID id, UInt32 size, const void* data);

// Listeners are called on the main thread, in the order they were added. For
// kAudioHardwarePropertyDevices: after the device list changed (a JACK server went away or
// came); adding one makes the toolbox follow the JACK server from then on. For a device's
// kAudioDevicePropertyBufferFrameSize: after its buffer size changed (JACK: also by another
// program). Results are ignored.
typedef OSStatus (*AudioHardwarePropertyListenerProc)(AudioHardwarePropertyID id, void* clientData);
typedef OSStatus (*AudioDevicePropertyListenerProc)(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                                    AudioDevicePropertyID id, void* clientData);
TB_API OSStatus AudioHardwareAddPropertyListener(AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc,
                                                 void* clientData);
TB_API OSStatus AudioHardwareRemovePropertyListener(AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc);
TB_API OSStatus AudioDeviceAddPropertyListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                               AudioDevicePropertyID id, AudioDevicePropertyListenerProc proc,
                                               void* clientData);
TB_API OSStatus AudioDeviceRemovePropertyListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                                  AudioDevicePropertyID id, AudioDevicePropertyListenerProc proc);

// The JACK client name asked for when the process's JACK client is opened (null or empty:
// "korvani"). Call before the first audio or MIDI call that reaches JACK.
TB_API void TBAudioHardwareSetClientName(const char* clientName);
// The name the JACK server gave the process's client (it adds a suffix such as "-01" when the
// name is taken), or null when no JACK client is open. Opens nothing. The caller releases it.
TB_API CFStringRef TBAudioHardwareCopyClientName(void);
// Starts connecting to the JACK server on a helper thread, as client `clientName` (null or
// empty: "korvani"); call once, early, from the main thread. Later JACK use joins it.
TB_API void TBAudioHardwareStartEarly(const char* clientName);
// The same, on the JACK server of the device named `deviceName` as the device list names it
// ("JACK (<server>)", the device stored last time) when that server runs; otherwise (null, another
// device, a server not running) as TBAudioHardwareStartEarly.
TB_API void TBAudioHardwareStartEarlyOn(const char* clientName, const char* deviceName);

#ifdef __cplusplus
}
#endif
