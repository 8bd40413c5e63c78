// The binary interface between the toolbox and a component library. It is plain C so that a
// library built by another compiler loads: a library exports one function,
//
//   extern "C" const KvComponentList* KorvaniComponentList(uint32_t hostAbiVersion);
//
// that returns its table of components, or null when it cannot serve that ABI version.
// Built-in components (the output unit, the generic view) use the same records.
#pragma once

#include "toolbox/AudioUnit.h"

// 2: render is handed the cycle's MIDI messages (midiEvent is gone). Libraries of version 1 are
// refused with a warning naming the file.
#define KORVANI_COMPONENT_ABI_VERSION 2u
#define KORVANI_COMPONENT_ENTRY_SYMBOL "KorvaniComponentList"

#ifdef __cplusplus
extern "C" {
#endif

// A MIDI channel message for render: the status byte (0x80 to 0xEF, checked by the toolbox),
// its data bytes (0 to 127; data2 is 0 for two-byte messages) and the frame of the buffer at
// which it takes effect (below numberFrames).
typedef struct KvMIDIMessage {
  UInt32 frame;
  UInt8 status;
  UInt8 data1;
  UInt8 data2;
  UInt8 reserved;  // 0
} KvMIDIMessage;

// The calls of an audio unit instance. self is what open returned. Every pointer may be
// null where the unit has nothing to offer (the toolbox answers with a suitable status).
// The toolbox serialises the calls except setParameter/getParameter, which may come from any
// thread while render runs. render is called with denormals flushed to zero (FTZ and DAZ).
struct KvAudioUnitInterface {
  uint32_t structSize;  // sizeof(KvAudioUnitInterface)
  // Non-zero for a music device: MusicDeviceMIDIEvent is accepted and its messages reach render.
  uint32_t takesMIDI;
  OSStatus (*initialize)(void* self);
  OSStatus (*uninitialize)(void* self);
  OSStatus (*getPropertyInfo)(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              UInt32* outDataSize, Boolean* outWritable);
  OSStatus (*getProperty)(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                          void* outData, UInt32* ioDataSize);
  OSStatus (*setProperty)(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                          const void* data, UInt32 dataSize);
  OSStatus (*getParameter)(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                           AudioUnitParameterValue* outValue);
  OSStatus (*setParameter)(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                           AudioUnitParameterValue value, UInt32 bufferOffsetFrames);
  // ioData holds non-interleaved 32-bit float buffers of numberFrames frames to fill; they may
  // be the output device's own buffers, holding anything: every frame is to be written.
  // messages are the MIDI messages of this buffer, sorted by frame (messageCount may be 0, and
  // messages then null); each is handed over once.
  OSStatus (*render)(void* self, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp,
                     UInt32 outputBus, UInt32 numberFrames, AudioBufferList* ioData, const KvMIDIMessage* messages,
                     UInt32 messageCount);
  OSStatus (*reset)(void* self, AudioUnitScope scope, AudioUnitElement element);
};

// The calls of an editor view instance are KvViewInterface (toolbox/ComponentViewPlugin.h), a
// record of this size (its size field and two calls), so that what renders needs no view.
#define KORVANI_VIEW_INTERFACE_SIZE (3 * sizeof(void*))

enum KvInterfaceKind { kKvAudioUnitInterface = 1, kKvViewInterface = 2 };

struct KvComponentEntry {
  OSType type;
  OSType subtype;
  OSType manufacturer;
  UInt32 flags;
  const char* name;        // UTF-8, e.g. "Korvani: Polysynth"
  uint32_t interfaceKind;  // KvInterfaceKind
  const void* interface;   // KvAudioUnitInterface* or KvViewInterface*
  // Creates an instance's state; instance is the toolbox's handle for it. Null on failure.
  void* (*open)(ComponentInstance instance);
  void (*close)(void* self);
};

struct KvComponentList {
  uint32_t abiVersion;  // KORVANI_COMPONENT_ABI_VERSION
  uint32_t count;
  const KvComponentEntry* entries;
};

typedef const KvComponentList* (*KvComponentListFunction)(uint32_t hostAbiVersion);

// Optional second entry point: why the library cannot offer the component of this type, subtype
// and manufacturer although it is installed, as the end of a sentence in UTF-8 ("its library does
// not load (...)"), or null when it knows nothing of it. The text stays valid while the library
// is loaded.
#define KORVANI_COMPONENT_UNAVAILABLE_SYMBOL "KorvaniComponentUnavailable"
typedef const char* (*KvComponentUnavailableFunction)(OSType type, OSType subtype, OSType manufacturer);

#ifdef __cplusplus
}
#endif
