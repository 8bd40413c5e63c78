// The controller links of one unit (toolbox/MIDILearn.h): a fixed table the main thread edits and
// the render thread reads, atomics only, so that neither waits for the other.
#pragma once

#include <array>
#include <atomic>
#include <vector>

#include "toolbox/ComponentPlugin.h"
#include "toolbox/MIDILearn.h"

namespace tb::audiounit {

class MIDILinks {
 public:
  // What a link moves: the parameter and its range.
  struct Target {
    AudioUnitParameterID parameter;
    float minimum;
    float maximum;
  };
  using SetParameter = void (*)(void* context, AudioUnitParameterID parameter, float value, UInt32 frame);

  // Render thread: moves the parameters of the linked controllers among messages (a learning
  // takes the first controller), and removes those messages; returns how many are left.
  UInt32 Apply(KvMIDIMessage* messages, UInt32 count, SetParameter set, void* context);

  // Main thread.
  bool Link(UInt8 channel, UInt8 controller, const Target& target);
  void Learn(const Target& target);
  bool Learning(AudioUnitParameterID* parameter) const;
  void CancelLearning();
  bool Forget(AudioUnitParameterID parameter);
  void Clear();
  std::vector<TBMIDIControllerLink> Links() const;

 private:
  static constexpr UInt32 kFree = 0xFFFFFFFFu;
  static constexpr UInt32 kLearning = 0xFFFFFFFEu;
  struct Slot {
    std::atomic<UInt32> key{kFree};  // channel << 8 | controller, kFree or kLearning
    std::atomic<UInt32> parameter{0};
    std::atomic<float> minimum{0}, maximum{1};
  };
  Slot* FreeSlot();
  void Fill(Slot& slot, const Target& target, UInt32 key);
  void Release(UInt32 key, AudioUnitParameterID parameter);
  void UpdateAny();

  std::array<Slot, kTBMaxMIDIControllerLinks> mSlots;
  std::atomic<bool> mAny{false};  // a slot is used: the render looks at controllers
};

}  // namespace tb::audiounit
