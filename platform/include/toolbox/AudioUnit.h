// Audio units: components that render audio, with properties, parameters and MIDI input.
#pragma once

#include "toolbox/Components.h"
#include "toolbox/Export.h"

typedef ComponentInstance AudioUnit;
typedef AudioUnit MusicDeviceComponent;
typedef UInt32 AudioUnitPropertyID;
typedef UInt32 AudioUnitScope;
typedef UInt32 AudioUnitElement;
typedef UInt32 AudioUnitParameterID;
typedef Float32 AudioUnitParameterValue;
typedef UInt32 AudioUnitRenderActionFlags;
typedef UInt32 AudioUnitParameterUnit;
typedef UInt32 AudioUnitParameterOptions;
typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

enum : OSType {
  kAudioUnitType_Output = 'auou',
  kAudioUnitType_MusicDevice = 'aumu',
  kAudioUnitType_Effect = 'aufx',
  kAudioUnitSubType_HALOutput = 'ahal',
  kAudioUnitManufacturer_Apple = 'appl',
  // Editor views (toolbox/AUCarbonView.h), named by kAudioUnitProperty_GetUIComponentList.
  kAudioUnitCarbonViewComponentType = 'auvw',
};

enum : AudioUnitScope { kAudioUnitScope_Global = 0, kAudioUnitScope_Input = 1, kAudioUnitScope_Output = 2 };

enum : AudioUnitPropertyID {
  kAudioUnitProperty_ClassInfo = 0,      // CFPropertyListRef (a dictionary): the unit's whole state; got retained
  kAudioUnitProperty_SampleRate = 2,     // Float64
  kAudioUnitProperty_ParameterList = 3,  // array of AudioUnitParameterID
  kAudioUnitProperty_ParameterInfo = 4,  // AudioUnitParameterInfo, element = parameter ID
  kAudioUnitProperty_StreamFormat = 8,   // AudioStreamBasicDescription
  kAudioUnitProperty_ElementCount = 11,  // UInt32
  kAudioUnitProperty_Latency = 12,       // Float64 seconds
  kAudioUnitProperty_MaximumFramesPerSlice = 14,     // UInt32
  kAudioUnitProperty_GetUIComponentList = 18,        // array of ComponentDescription
  kAudioUnitProperty_SetRenderCallback = 23,         // AURenderCallbackStruct, input scope
  kAudioUnitProperty_FactoryPresets = 24,            // CFArrayRef of the presets' names, index = number (got retained)
  kAudioUnitProperty_ParameterStringFromValue = 33,  // AudioUnitParameterStringFromValue
  kAudioUnitProperty_ParameterClumpName = 35,        // AudioUnitParameterNameInfo: inID is the clump's ID
  kAudioUnitProperty_PresentPreset = 36,             // AUPreset (the name got retained; set by number)
  // CFArrayRef of the factory presets' banks, one name a preset in the order of FactoryPresets ("" for a
  // preset in no bank); a unit whose presets have no banks does not have the property (got retained).
  kTBAudioUnitProperty_FactoryPresetBanks = 1100,
  // CFArrayRef of the names of the unit's audio outputs, one a channel, where it has more than two;
  // the graph then renders it with as many channels and the output unit plays them all (got retained).
  kTBAudioUnitProperty_OutputChannelNames = 1101,
  kAudioOutputUnitProperty_CurrentDevice = 2000,  // AudioDeviceID, global scope
  kAudioOutputUnitProperty_IsRunning = 2001,      // UInt32
};

// The output unit's parameters (global scope).
enum : AudioUnitParameterID {
  // The gain applied to everything the unit plays, linear from 0 (silent) to 2 (+6 dB); 1 by
  // default. A change glides there over kHALOutputVolumeRampSeconds; the meters and a
  // recording take the output after it.
  kHALOutputParam_Volume = 14,
};
#define kHALOutputVolumeRampSeconds 0.02
#define kHALOutputVolumeMaximum 2.0f

// A factory preset: its number and name.
struct AUPreset {
  SInt32 presetNumber;
  CFStringRef presetName;
};

enum : OSStatus {
  kAudioUnitErr_InvalidProperty = -10879,
  kAudioUnitErr_InvalidParameter = -10878,
  kAudioUnitErr_InvalidElement = -10877,
  kAudioUnitErr_NoConnection = -10876,
  kAudioUnitErr_FailedInitialization = -10875,
  kAudioUnitErr_TooManyFramesToProcess = -10874,
  kAudioUnitErr_FormatNotSupported = -10868,
  kAudioUnitErr_Uninitialized = -10867,
  kAudioUnitErr_InvalidScope = -10866,
  kAudioUnitErr_PropertyNotWritable = -10865,
  kAudioUnitErr_CannotDoInCurrentContext = -10863,
  kAudioUnitErr_InvalidPropertyValue = -10851,
  kAudioUnitErr_PropertyNotInUse = -10850,
  kAudioUnitErr_Initialized = -10849,
};

enum : AudioUnitRenderActionFlags {
  kAudioUnitRenderAction_PreRender = 1 << 2,
  kAudioUnitRenderAction_PostRender = 1 << 3,
  kAudioUnitRenderAction_OutputIsSilence = 1 << 4,
};

enum : AudioFormatID { kAudioFormatLinearPCM = 'lpcm' };
enum : AudioFormatFlags {
  kAudioFormatFlagIsFloat = 1 << 0,
  kAudioFormatFlagIsPacked = 1 << 3,
  kAudioFormatFlagIsNonInterleaved = 1 << 5,
  kAudioFormatFlagsNativeFloatPacked = (1 << 0) | (1 << 3),
};

enum : AudioUnitParameterUnit {
  kAudioUnitParameterUnit_Generic = 0,
  kAudioUnitParameterUnit_Indexed = 1,
  kAudioUnitParameterUnit_Boolean = 2,
  kAudioUnitParameterUnit_Percent = 3,
  kAudioUnitParameterUnit_Seconds = 4,
  kAudioUnitParameterUnit_Hertz = 8,
  kAudioUnitParameterUnit_Cents = 9,
  kAudioUnitParameterUnit_RelativeSemiTones = 10,
  kAudioUnitParameterUnit_Decibels = 13,
  kAudioUnitParameterUnit_LinearGain = 14,
  kAudioUnitParameterUnit_Octaves = 21,
  kAudioUnitParameterUnit_Milliseconds = 24,
  kAudioUnitParameterUnit_Ratio = 25,
};

enum : AudioUnitParameterOptions {
  kAudioUnitParameterFlag_HasCFNameString = 1u << 27,
  kAudioUnitParameterFlag_ValuesHaveStrings = 1u << 21,
  kAudioUnitParameterFlag_DisplayLogarithmic = 1u << 22,
  kAudioUnitParameterFlag_IsReadable = 1u << 30,
  kAudioUnitParameterFlag_IsWritable = 1u << 31,
};

struct AudioStreamBasicDescription {
  Float64 mSampleRate;
  AudioFormatID mFormatID;
  AudioFormatFlags mFormatFlags;
  UInt32 mBytesPerPacket;
  UInt32 mFramesPerPacket;
  UInt32 mBytesPerFrame;
  UInt32 mChannelsPerFrame;
  UInt32 mBitsPerChannel;
  UInt32 mReserved;
};

struct AudioBuffer {
  UInt32 mNumberChannels;
  UInt32 mDataByteSize;
  void* mData;
};

// A variable-length list: mNumberBuffers records follow.
struct AudioBufferList {
  UInt32 mNumberBuffers;
  AudioBuffer mBuffers[1];
};

enum : UInt32 {
  kAudioTimeStampSampleTimeValid = 1 << 0,
  kAudioTimeStampHostTimeValid = 1 << 1,
  kAudioTimeStampWordClockTimeValid = 1 << 3,  // mWordClockTime: the device's own frame clock
};

struct AudioTimeStamp {
  Float64 mSampleTime;  // frames since the stream started
  UInt64 mHostTime;     // host clock ticks (mach_absolute_time) of the first frame
  Float64 mRateScalar;
  UInt64 mWordClockTime;  // the device's frame clock at the first frame; it jumps where cycles were skipped
  UInt32 mFlags;
  UInt32 mReserved;
};

struct AudioUnitParameterInfo {
  char name[52];
  CFStringRef unitName;  // null, or a new reference the caller releases
  UInt32 clumpID;
  CFStringRef cfNameString;  // a new reference the caller releases when HasCFNameString is set
  AudioUnitParameterUnit unit;
  AudioUnitParameterValue minValue;
  AudioUnitParameterValue maxValue;
  AudioUnitParameterValue defaultValue;
  AudioUnitParameterOptions flags;
};

struct AudioUnitParameterNameInfo {
  SInt32 inID;
  SInt32 inDesiredLength;  // -1: the full name
  CFStringRef outName;     // a new reference the caller releases
};

struct AudioUnitParameterStringFromValue {
  AudioUnitParameterID inParamID;
  const AudioUnitParameterValue* inValue;  // null: the current value
  CFStringRef outString;                   // a new reference the caller releases
};

// Told that a property of the unit changed: id, scope and element say which.
typedef void (*AudioUnitPropertyListenerProc)(void* inRefCon, AudioUnit inUnit, AudioUnitPropertyID inID,
                                              AudioUnitScope inScope, AudioUnitElement inElement);

typedef OSStatus (*AURenderCallback)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                     AudioBufferList* ioData);
struct AURenderCallbackStruct {
  AURenderCallback inputProc;
  void* inputProcRefCon;
};

#ifdef __cplusplus
extern "C" {
#endif

// Every call refuses a unit that has been closed or has left its graph with badComponentInstance.
TB_API OSStatus AudioUnitInitialize(AudioUnit unit);
TB_API OSStatus AudioUnitUninitialize(AudioUnit unit);
TB_API OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                         AudioUnitElement element, UInt32* outDataSize, Boolean* outWritable);
TB_API OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                     AudioUnitElement element, void* outData, UInt32* ioDataSize);
TB_API OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                     AudioUnitElement element, const void* data, UInt32 dataSize);
TB_API OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                                      AudioUnitElement element, AudioUnitParameterValue* outValue);
// Safe from any thread while the unit renders; the unit smooths the change.
TB_API OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                                      AudioUnitElement element, AudioUnitParameterValue value,
                                      UInt32 bufferOffsetFrames);
// Renders 32-bit float non-interleaved audio into ioData (null mData: the unit's own buffers).
TB_API OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags,
                                const AudioTimeStamp* inTimeStamp, UInt32 outputBus, UInt32 numberFrames,
                                AudioBufferList* ioData);
// Clears the rendering state (sounding notes included). While the unit renders, the reset is
// applied at the start of its next render.
TB_API OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element);
// Property listeners, added and removed on the main thread and always called there: at once
// for a change reported on the main thread, and from the event loop soon after for one a
// unit reports from another thread (its render, for a change that MIDI made).
TB_API OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                             void* refCon);
TB_API OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit unit, AudioUnitPropertyID id,
                                                            AudioUnitPropertyListenerProc proc, void* refCon);
// Called by a unit when one of its properties changed by itself (a preset chosen by a program
// change). Any thread: from the render thread it allocates nothing and takes no blocking lock;
// kAudioUnitErr_CannotDoInCurrentContext when too many reports wait already (it is dropped).
TB_API OSStatus TBAudioUnitPropertyChanged(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                           AudioUnitElement element);
// A count that grows after everything that may have changed the unit's state: a parameter or a
// property set, a render that carried MIDI, a MIDI controller linked or forgotten, a property
// the unit reported changed. While it stays, the state is as it was, unless the unit changed it
// wholly by itself without telling. Any thread.
TB_API OSStatus TBAudioUnitGetChangeCount(AudioUnit unit, UInt64* outCount);
TB_API OSStatus AudioUnitAddRenderNotify(AudioUnit unit, AURenderCallback proc, void* refCon);
TB_API OSStatus AudioUnitRemoveRenderNotify(AudioUnit unit, AURenderCallback proc, void* refCon);
// Any thread, any time: allocates nothing and takes no blocking lock. The message is applied
// at offsetSampleFrame within the unit's next render.
TB_API OSStatus MusicDeviceMIDIEvent(MusicDeviceComponent unit, UInt32 status, UInt32 data1, UInt32 data2,
                                     UInt32 offsetSampleFrame);

TB_API OSStatus AudioOutputUnitStart(AudioUnit outputUnit);
TB_API OSStatus AudioOutputUnitStop(AudioUnit outputUnit);  // no render runs or starts once it returns

#ifdef __cplusplus
}
#endif
