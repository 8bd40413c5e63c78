// Everything the render thread touches of one bridged plug-in, in one place: the port buffers,
// the atom buffers, the control values last requested, scratch and the flags the render and
// the main thread meet at. Made when the unit is made and when it is initialised; the render
// only reads and writes it.
#pragma once

#include <lv2/atom/atom.h>

#include <atomic>
#include <memory>
#include <vector>

#include "Lv2Ports.h"

namespace lv2bridge {

struct AtomBuffer {
  uint32_t port;
  bool input;
  std::vector<uint64_t> words;  // 64-bit aligned, as atoms are
  uint32_t capacity() const { return static_cast<uint32_t>(words.size() * sizeof(uint64_t)); }
  LV2_Atom* atom() { return reinterpret_cast<LV2_Atom*>(words.data()); }
  const LV2_Atom* atom() const { return reinterpret_cast<const LV2_Atom*>(words.data()); }
};

struct Lv2RenderState {
  explicit Lv2RenderState(const Lv2Ports& ports)
      : portValues(ports.count(), 0.0f), requested(std::make_unique<std::atomic<float>[]>(ports.count())) {
    for (const ControlInput& c : ports.controls()) {
      portValues[c.index] = c.defaultValue;
      requested[c.index].store(c.defaultValue);
    }
    for (const AtomPort& a : ports.atoms())
      atoms.push_back({a.port, a.input, std::vector<uint64_t>(a.capacity / 8, 0)});
  }

  std::vector<float> portValues;                    // the buffer of every control port, by index
  std::unique_ptr<std::atomic<float>[]> requested;  // control inputs as last set (any thread), by index
  std::vector<AtomBuffer> atoms;                    // as Lv2Ports::atoms()
  UInt32 maxFrames = 0;                             // the block length the buffers below hold
  std::vector<float> silentInput;                   // for audio and CV inputs
  std::vector<float> scratch;                       // for outputs beyond the host's buffers: one block each
  std::atomic<float> latencyFrames{0};

  // The render and the main thread meet here.
  std::atomic<bool> suspend{false};   // main: keep out and play silence
  std::atomic<bool> inRender{false};  // render: inside the plug-in
  std::atomic<bool> resetRequested{false};
};

}  // namespace lv2bridge
