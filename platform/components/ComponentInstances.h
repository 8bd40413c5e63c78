// Open component instances: a fixed table of slots whose handles carry a generation, so that a
// closed handle is refused (never used after its state is freed). Calls that may come from other
// threads hold the slot's in-flight count, which CloseComponent waits out.
#pragma once

#include <atomic>
#include <cstdint>

#include "components/ComponentRegistry.h"

namespace tb::components {

// Per-instance state another service keeps beside the component's own (the audio unit layer's
// MIDI queue and render notifies). Deleted after the component's close.
struct InstanceExtension {
  virtual ~InstanceExtension() = default;
};

// Creates the audio unit layer's extension for a newly opened unit; defined by that layer.
InstanceExtension* NewAudioUnitExtension(ComponentInstance instance, const RegisteredComponent& component);

// Holds an instance open for the life of the guard. Lock-free and allocation-free: safe on the
// render thread and the MIDI thread. Check valid() before use.
class InstanceGuard {
 public:
  explicit InstanceGuard(ComponentInstance instance);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  bool valid() const { return mSlot != nullptr; }
  void* self() const;
  const RegisteredComponent* component() const;
  InstanceExtension* extension() const;

 private:
  struct Slot* mSlot = nullptr;
};

}  // namespace tb::components
