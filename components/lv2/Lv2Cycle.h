// One bridged plug-in's render cycle, over the render thread's state (Lv2RenderState.h): the
// requested control values into the control ports, the worker's responses, the atom inputs
// (a message from outside, the cycle's MIDI), run, the atom outputs to a listening UI, and the
// plug-in's outputs onto the host's buffers.
#pragma once

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <array>

#include "Lv2Ports.h"
#include "Lv2RenderState.h"
#include "Lv2TimePosition.h"
#include "Lv2UiExchange.h"
#include "Lv2Worker.h"
#include "toolbox/ComponentPlugin.h"

namespace lv2bridge {

class Lv2Cycle {
 public:
  Lv2Cycle(const Lv2Ports& ports, Lv2Worker& worker, Lv2UiExchange& exchange);

  // Main thread, once instantiated: the buffers for blocks up to maxFrames, every port connected.
  void Connect(LilvInstance* instance, UInt32 maxFrames);
  void Disconnect() { mInstance = nullptr; }

  // Any thread: control inputs by port index.
  float Requested(uint32_t index) const { return mState.requested[index].load(std::memory_order_relaxed); }
  void Request(uint32_t index, float value) { mState.requested[index].store(value, std::memory_order_relaxed); }
  // Main thread, render kept out or no instance: a control input's value, in its port at once too.
  void Set(uint32_t index, float value);
  // Any thread: all sound and notes off at the next cycle.
  void RequestReset() { mState.resetRequested.store(true); }
  float latencyFrames() const { return mState.latencyFrames.load(); }

  // Main thread: keeps the render out while the plug-in is restored (a state or a preset); it
  // plays silence meanwhile.
  void Suspend();
  void Resume();

  // Render thread: one cycle of frames (at most the block length connected) into ioData; false
  // when the render was kept out and played silence.
  bool Render(UInt32 frames, AudioBufferList* ioData, const KvMIDIMessage* messages, UInt32 count);

 private:
  // The steps of a cycle, in order; all real time.
  bool Enter();
  void ApplyRequestedControls();
  void PrepareAtomBuffers();
  void InjectMessage();
  void WriteMidi(UInt32 frames, const KvMIDIMessage* messages, UInt32 count);
  void WritePosition(UInt32 frames);
  void Run(UInt32 frames, AudioBufferList* ioData);
  void CaptureAtomOutputs();
  void ReadLatency();
  void MixDown(UInt32 frames, AudioBufferList* ioData);
  void Leave();
  struct MidiEventAt {
    LV2_Atom_Event event;
    uint8_t bytes[3];  // the event's body
  };
  MidiEventAt MidiEvent(uint32_t frame, const std::array<uint8_t, 3>& bytes) const;
  static void Silence(AudioBufferList* ioData, UInt32 frames);

  const Lv2Ports& mPorts;
  Lv2Worker& mWorker;
  Lv2UiExchange& mExchange;
  LilvInstance* mInstance = nullptr;
  LV2_URID mAtomSequence, mAtomChunk, mMidiEvent;
  Lv2RenderState mState;
  Lv2TimePosition mTime;
};

}  // namespace lv2bridge
