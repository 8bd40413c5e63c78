#include "components/ComponentInstances.h"

#include <time.h>

#include <mutex>

namespace tb::components {

namespace {
constexpr uint32_t kSlotCount = 4096;
constexpr uintptr_t kSlotBits = 16;
}  // namespace

struct Slot {
  // The handle value that is valid for this slot now; 0 while free or closing.
  std::atomic<uintptr_t> handle{0};
  std::atomic<int> inFlight{0};
  void* self = nullptr;
  const RegisteredComponent* component = nullptr;
  Component componentHandle = nullptr;
  InstanceExtension* extension = nullptr;
  bool used = false;
};

namespace {

Slot gSlots[kSlotCount];
std::recursive_mutex gOpenCloseMutex;  // main thread; recursive: a component may open another in its open
uint32_t gGeneration = 0;

Slot* SlotOf(ComponentInstance instance, uintptr_t* value) {
  *value = reinterpret_cast<uintptr_t>(instance);
  const uintptr_t index = (*value & ((uintptr_t(1) << kSlotBits) - 1));
  if (index == 0 || index > kSlotCount) return nullptr;
  return &gSlots[index - 1];
}

}  // namespace

InstanceGuard::InstanceGuard(ComponentInstance instance) {
  uintptr_t value;
  Slot* slot = SlotOf(instance, &value);
  if (!slot) return;
  // Count ourselves in before checking the handle: CloseComponent clears the handle before it
  // reads the count, so one of the two always sees the other.
  slot->inFlight.fetch_add(1, std::memory_order_seq_cst);
  if (slot->handle.load(std::memory_order_seq_cst) != value) {
    slot->inFlight.fetch_sub(1, std::memory_order_release);
    return;
  }
  mSlot = slot;
}

InstanceGuard::~InstanceGuard() {
  if (mSlot) mSlot->inFlight.fetch_sub(1, std::memory_order_release);
}

void* InstanceGuard::self() const { return mSlot ? mSlot->self : nullptr; }
const RegisteredComponent* InstanceGuard::component() const { return mSlot ? mSlot->component : nullptr; }
InstanceExtension* InstanceGuard::extension() const { return mSlot ? mSlot->extension : nullptr; }

}  // namespace tb::components

using namespace tb::components;

extern "C" {

OSErr OpenAComponent(Component component, ComponentInstance* outInstance) {
  if (!outInstance) return paramErr;
  *outInstance = nullptr;
  const RegisteredComponent* rc = Lookup(component);
  if (!rc) return invalidComponentID;
  std::lock_guard<std::recursive_mutex> lock(gOpenCloseMutex);
  uint32_t index = 0;
  while (index < kSlotCount && gSlots[index].used) ++index;
  if (index == kSlotCount) return memFullErr;
  Slot& slot = gSlots[index];
  gGeneration = gGeneration % 0xFFFFFFu + 1;
  const uintptr_t value = (uintptr_t(gGeneration) << kSlotBits) | (index + 1);
  auto instance = reinterpret_cast<ComponentInstance>(value);
  slot.used = true;  // reserved before open, which may open other components
  void* self = rc->entry.open(instance);
  if (!self) {
    slot.used = false;
    return static_cast<OSErr>(invalidComponentID);
  }
  slot.self = self;
  slot.component = rc;
  slot.componentHandle = component;
  slot.extension = rc->entry.interfaceKind == kKvAudioUnitInterface ? NewAudioUnitExtension(instance, *rc) : nullptr;
  slot.handle.store(value, std::memory_order_seq_cst);
  *outInstance = instance;
  return noErr;
}

OSErr CloseComponent(ComponentInstance instance) {
  uintptr_t value;
  Slot* slot = SlotOf(instance, &value);
  if (!slot) return static_cast<OSErr>(badComponentInstance);
  std::lock_guard<std::recursive_mutex> lock(gOpenCloseMutex);
  uintptr_t expected = value;
  if (!slot->handle.compare_exchange_strong(expected, 0, std::memory_order_seq_cst))
    return static_cast<OSErr>(badComponentInstance);
  // From here every new call is refused; wait out the ones already inside.
  while (slot->inFlight.load(std::memory_order_seq_cst) != 0) {
    timespec pause{0, 50000};
    nanosleep(&pause, nullptr);
  }
  slot->component->entry.close(slot->self);
  delete slot->extension;
  slot->extension = nullptr;
  slot->self = nullptr;
  slot->component = nullptr;
  slot->componentHandle = nullptr;
  slot->used = false;
  return noErr;
}

Component GetComponentFromInstance(ComponentInstance instance) {
  InstanceGuard guard(instance);
  if (!guard.valid()) return nullptr;
  uintptr_t value;
  return SlotOf(instance, &value)->componentHandle;
}

}  // extern "C"
