#include "Lv2Cycle.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "UridMap.h"

namespace lv2bridge {

Lv2Cycle::Lv2Cycle(const Lv2Ports& ports, Lv2Worker& worker, Lv2UiExchange& exchange)
    : mPorts(ports),
      mWorker(worker),
      mExchange(exchange),
      mAtomSequence(UridMap::Instance().Map(LV2_ATOM__Sequence)),
      mAtomChunk(UridMap::Instance().Map(LV2_ATOM__Chunk)),
      mMidiEvent(UridMap::Instance().Map(LV2_MIDI__MidiEvent)),
      mState(ports) {}

void Lv2Cycle::Connect(LilvInstance* instance, UInt32 maxFrames) {
  mInstance = instance;
  mState.maxFrames = maxFrames;
  mState.silentInput.assign(maxFrames, 0.0f);
  mState.scratch.assign(static_cast<size_t>(maxFrames) * (mPorts.audioOutputs().size() + 1), 0.0f);
  for (uint32_t i = 0; i < mState.portValues.size(); ++i)
    lilv_instance_connect_port(instance, i, &mState.portValues[i]);
  for (uint32_t i : mPorts.audioInputs()) lilv_instance_connect_port(instance, i, mState.silentInput.data());
  for (uint32_t i : mPorts.cvPorts()) lilv_instance_connect_port(instance, i, mState.silentInput.data());
  const auto& outputs = mPorts.audioOutputs();
  for (size_t k = 0; k < outputs.size(); ++k)
    lilv_instance_connect_port(instance, outputs[k], mState.scratch.data() + k * maxFrames);
  for (AtomBuffer& a : mState.atoms) lilv_instance_connect_port(instance, a.port, a.words.data());
}

void Lv2Cycle::Set(uint32_t index, float value) {
  mState.requested[index].store(value);
  mState.portValues[index] = value;
}

void Lv2Cycle::Suspend() {
  mState.suspend.store(true, std::memory_order_seq_cst);
  while (mState.inRender.load(std::memory_order_seq_cst)) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void Lv2Cycle::Resume() { mState.suspend.store(false, std::memory_order_seq_cst); }

namespace {

// One event onto an input's sequence, whole or not at all: a full buffer drops it rather than overrun.
void Append(AtomBuffer& input, const LV2_Atom_Event& event) {
  lv2_atom_sequence_append_event(reinterpret_cast<LV2_Atom_Sequence*>(input.atom()),
                                 input.capacity() - static_cast<uint32_t>(sizeof(LV2_Atom)), &event);
}

}  // namespace

void Lv2Cycle::Silence(AudioBufferList* ioData, UInt32 frames) {
  for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b)
    if (ioData->mBuffers[b].mData) std::memset(ioData->mBuffers[b].mData, 0, frames * sizeof(float));
}

// Real time, every step of the cycle: no allocation, no lock, no wait.
bool Lv2Cycle::Render(UInt32 frames, AudioBufferList* ioData, const KvMIDIMessage* messages, UInt32 count) {
  if (!Enter()) {
    Silence(ioData, frames);
    return false;
  }
  ApplyRequestedControls();
  mWorker.DeliverResponses();
  PrepareAtomBuffers();
  InjectMessage();
  WriteMidi(frames, messages, count);
  WritePosition(frames);
  Run(frames, ioData);
  if (mExchange.listening()) CaptureAtomOutputs();
  ReadLatency();
  MixDown(frames, ioData);
  Leave();
  return true;
}

// Real time: inside the plug-in from here, unless the main thread keeps the render out.
bool Lv2Cycle::Enter() {
  mState.inRender.store(true, std::memory_order_seq_cst);
  if (!mState.suspend.load(std::memory_order_seq_cst)) return true;
  Leave();
  return false;
}

void Lv2Cycle::Leave() { mState.inRender.store(false, std::memory_order_seq_cst); }

// Real time: the control values set since the last cycle into the control ports.
void Lv2Cycle::ApplyRequestedControls() {
  for (const ControlInput& c : mPorts.controls())
    mState.portValues[c.index] = mState.requested[c.index].load(std::memory_order_relaxed);
}

// Real time: every atom input an empty sequence, every atom output a chunk of its whole capacity.
void Lv2Cycle::PrepareAtomBuffers() {
  for (AtomBuffer& a : mState.atoms) {
    LV2_Atom* atom = a.atom();
    if (a.input) {
      auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atom);
      seq->atom.type = mAtomSequence;
      seq->body.unit = 0;
      seq->body.pad = 0;
      lv2_atom_sequence_clear(seq);
    } else {
      atom->type = mAtomChunk;
      atom->size = a.capacity() - sizeof(LV2_Atom);
    }
  }
}

// Real time: the message handed over from outside (a patch message) at frame 0 of its input.
void Lv2Cycle::InjectMessage() {
  if (mPorts.messageAtom() < 0) return;
  const LV2_Atom_Event* message = mExchange.Message();
  if (!message) return;
  Append(mState.atoms[mPorts.messageAtom()], *message);
  mExchange.MessageTaken();
}

// Real time: a reset asked for (all sound and notes off on every channel), then the cycle's
// messages, each at its frame, onto the MIDI input.
void Lv2Cycle::WriteMidi(UInt32 frames, const KvMIDIMessage* messages, UInt32 count) {
  if (mPorts.midiAtom() < 0) return;
  AtomBuffer& midi = mState.atoms[mPorts.midiAtom()];
  if (mState.resetRequested.exchange(false)) {
    for (uint8_t channel = 0; channel < 16; ++channel) {
      Append(midi, MidiEvent(0, {static_cast<uint8_t>(0xB0 | channel), 120, 0}).event);
      Append(midi, MidiEvent(0, {static_cast<uint8_t>(0xB0 | channel), 123, 0}).event);
    }
  }
  for (UInt32 i = 0; i < count; ++i) {
    const KvMIDIMessage& m = messages[i];
    Append(midi, MidiEvent(std::min(m.frame, frames - 1), {m.status, m.data1, m.data2}).event);
  }
}

// Real time: where the transport stands, onto the input that takes time:Position, when it changed.
void Lv2Cycle::WritePosition(UInt32 frames) {
  if (mPorts.timeAtom() >= 0) mTime.Write(mState.atoms[mPorts.timeAtom()], frames);
}

// A MIDI message of up to three bytes as an atom event; program change and channel pressure take two.
Lv2Cycle::MidiEventAt Lv2Cycle::MidiEvent(uint32_t frame, const std::array<uint8_t, 3>& bytes) const {
  const uint8_t kind = bytes[0] & 0xF0;
  MidiEventAt e{};
  e.event.time.frames = frame;
  e.event.body.type = mMidiEvent;
  e.event.body.size = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
  std::memcpy(e.bytes, bytes.data(), e.event.body.size);
  return e;
}

// Real time: the plug-in writes straight into the caller's buffers, output k into buffer k;
// outputs beyond the buffers into scratch.
void Lv2Cycle::Run(UInt32 frames, AudioBufferList* ioData) {
  const auto& outputs = mPorts.audioOutputs();
  for (size_t k = 0; k < outputs.size(); ++k) {
    float* target = k < ioData->mNumberBuffers ? static_cast<float*>(ioData->mBuffers[k].mData)
                                               : mState.scratch.data() + k * mState.maxFrames;
    lilv_instance_connect_port(mInstance, outputs[k], target);
  }
  lilv_instance_run(mInstance, frames);
  mWorker.EndRun();
}

// Real time: the latency the plug-in reports, for the main thread.
void Lv2Cycle::ReadLatency() {
  if (mPorts.latencyPort() >= 0)
    mState.latencyFrames.store(mState.portValues[mPorts.latencyPort()], std::memory_order_relaxed);
}

// Real time: fewer outputs than buffers, the last output goes to every buffer after it; two
// outputs into one buffer are mixed; outputs past the buffers are added to them in turn.
void Lv2Cycle::MixDown(UInt32 frames, AudioBufferList* ioData) {
  const size_t outputs = mPorts.audioOutputs().size();
  const UInt32 buffers = ioData->mNumberBuffers;
  const size_t bytes = frames * sizeof(float);
  if (outputs < buffers) {
    for (UInt32 b = static_cast<UInt32>(outputs); b < buffers; ++b)
      std::memcpy(ioData->mBuffers[b].mData, ioData->mBuffers[outputs == 0 ? 0 : outputs - 1].mData, bytes);
  } else if (buffers == 1 && outputs >= 2) {
    auto* left = static_cast<float*>(ioData->mBuffers[0].mData);
    const float* right = mState.scratch.data() + mState.maxFrames;
    for (UInt32 i = 0; i < frames; ++i) left[i] = 0.5f * (left[i] + right[i]);
  }
  // More outputs than buffers (past the two above): each further one is added to buffer k mod buffers.
  for (size_t k = std::max<size_t>(buffers, 2); k < outputs && buffers > 0; ++k) {
    auto* target = static_cast<float*>(ioData->mBuffers[k % buffers].mData);
    const float* source = mState.scratch.data() + k * mState.maxFrames;
    for (UInt32 i = 0; i < frames; ++i) target[i] += source[i];
  }
  for (UInt32 b = 0; b < buffers; ++b) ioData->mBuffers[b].mDataByteSize = static_cast<UInt32>(bytes);
}

// Real time: every event of the cycle's atom output sequences into the UI's ring, whole or not at all.
void Lv2Cycle::CaptureAtomOutputs() {
  for (const AtomBuffer& a : mState.atoms) {
    if (a.input) continue;
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(a.atom());
    // What the plug-in left is a sequence that fits its buffer, or nothing to read.
    if (seq->atom.type != mAtomSequence || seq->atom.size < sizeof(LV2_Atom_Sequence_Body) ||
        seq->atom.size > a.capacity() - sizeof(LV2_Atom))
      continue;
    LV2_ATOM_SEQUENCE_FOREACH(seq, event) {
      const uint32_t size = static_cast<uint32_t>(sizeof(LV2_Atom)) + event->body.size;
      const auto* end = reinterpret_cast<const uint8_t*>(seq) + sizeof(LV2_Atom) + seq->atom.size;
      if (reinterpret_cast<const uint8_t*>(&event->body) + size > end) break;  // a damaged event ends the sequence
      mExchange.Keep(a.port, &event->body);
    }
  }
}

}  // namespace lv2bridge
