// The view calls: they find the view instance's interface and hand the call on to it.
#include "components/ComponentInstances.h"
#include "toolbox/AUCarbonView.h"
#include "toolbox/ComponentViewPlugin.h"

namespace {

// Null covers a closed or stale handle as well as an instance of another component kind, so both
// callers answer badComponentInstance for each.
const KvViewInterface* ViewInterface(const tb::components::InstanceGuard& guard) {
  if (!guard.valid() || !guard.component()) return nullptr;
  const KvComponentEntry& entry = guard.component()->entry;
  // The entry's interface pointer is untyped, so the kind must match before the cast; an audio
  // unit's table would otherwise be read as a view's.
  if (entry.interfaceKind != kKvViewInterface || !entry.interface) return nullptr;
  return static_cast<const KvViewInterface*>(entry.interface);
}

}  // namespace

extern "C" OSStatus AudioUnitCarbonViewCreate(AudioUnitCarbonView view, AudioUnit unit, WindowRef window,
                                              ControlRef parent, const Float32Point* location, const Float32Point* size,
                                              ControlRef* outControl) {
  // Held until create returns, so a CloseComponent on another thread waits before it frees the
  // view.
  tb::components::InstanceGuard guard(view);
  const KvViewInterface* calls = ViewInterface(guard);
  if (!calls) return badComponentInstance;
  if (!window || !parent || !location || !size || !outControl) return paramErr;
  // The size is tested first, so create is never read from a table shorter than this struct.
  if (calls->structSize < sizeof(KvViewInterface) || !calls->create) return badComponentSelector;
  *outControl = nullptr;
  // The unit is passed on unchecked, unlike the other arguments.
  return calls->create(guard.self(), unit, window, parent, location, size, outControl);
}

extern "C" OSStatus AudioUnitCarbonViewSetEventListener(AudioUnitCarbonView view,
                                                        AudioUnitCarbonViewEventListener listener, void* userData) {
  tb::components::InstanceGuard guard(view);
  const KvViewInterface* calls = ViewInterface(guard);
  if (!calls) return badComponentInstance;
  if (calls->structSize < sizeof(KvViewInterface) || !calls->setEventListener) return badComponentSelector;
  // A null listener also reaches the view, which decides what it means.
  return calls->setEventListener(guard.self(), listener, userData);
}
