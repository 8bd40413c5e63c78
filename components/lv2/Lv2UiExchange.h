// What passes between a plug-in and a user interface (or the host) outside its ports: atom
// messages for the plug-in's control input, taken at the next cycle, and the events the plug-in
// writes on its atom outputs, kept while someone listens in a ring the render fills without
// allocating or locking.
#pragma once

#include <lv2/atom/atom.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <string>
#include <vector>

#include "toolbox/CoreTypes.h"

namespace lv2bridge {

class Lv2UiExchange {
 public:
  // takesMessages: the plug-in has an atom input for them; largestOutput: its largest atom output, in bytes.
  Lv2UiExchange(bool takesMessages, uint32_t largestOutput);

  // Main thread: an atom (a UI's patch message, say) for the plug-in's control input at the next
  // cycle; waits for the one handed over before to be taken.
  OSStatus SendAtom(const void* atom, uint32_t size);
  // Main thread: a patch:Set of a parameter (a URI) to an absolute path.
  OSStatus SendPatchSet(const std::string& parameter, const std::string& path);
  // Main thread, for a UI: while listening, the events the plug-in writes on its atom outputs
  // (patch messages on its notify port, say) are kept, each cycle's in order, until taken.
  // When the ring is full an event is dropped and counted.
  void ListenToAtomOutputs(bool listen);
  // Main thread: the next kept event (an atom, header and body) and the output port it came
  // from; false when none is left.
  bool TakeAtomOutput(uint32_t* port, std::vector<uint8_t>* atom);
  uint64_t droppedAtomOutputs() const { return mDropped.load(std::memory_order_relaxed); }
  // A message handed over and not yet taken by the render.
  bool messagePending() const { return mMessageReady.load(); }

  // Render thread (real time): the message handed over, as an event at frame 0; null when none.
  // MessageTaken once it is in the plug-in's input.
  const LV2_Atom_Event* Message() const;
  void MessageTaken() { mMessageReady.store(false, std::memory_order_release); }
  bool listening() const { return mListening.load(std::memory_order_relaxed); }
  // Render thread (real time): one event of an atom output into the ring, whole or not at all.
  void Keep(uint32_t port, const LV2_Atom* event);

  static constexpr size_t kOutputRing = 1 << 16;

 private:
  const bool mTakesMessages;
  std::vector<uint64_t> mMessage;  // an event; written by the main thread while mMessageReady is false
  std::atomic<bool> mMessageReady{false};
  // The atom outputs' events on their way to a UI: {port, size} then the atom, per event.
  std::atomic<bool> mListening{false};
  boost::lockfree::spsc_queue<uint8_t> mOutputs{kOutputRing};
  std::vector<uint8_t> mScratch;  // render: one event framed
  std::atomic<uint64_t> mDropped{0};
};

}  // namespace lv2bridge
