// The generic view's component record, listed by the Component Manager as a built-in.
#include <new>

#include "components/BuiltinComponents.h"
#include "views/GenericView.h"

namespace tb::components {
namespace {

using tb::views::GenericView;

GenericView* Self(void* self) { return static_cast<GenericView*>(self); }

const KvViewInterface kInterface = {
    sizeof(KvViewInterface),
    [](void* self, AudioUnit unit, WindowRef window, ControlRef parent, const Float32Point* location,
       const Float32Point*, ControlRef* out) { return Self(self)->Create(unit, window, parent, location, out); },
    [](void* self, AudioUnitCarbonViewEventListener listener, void* data) {
      return Self(self)->SetEventListener(listener, data);
    },
};

const KvComponentEntry kEntries[] = {{
    kAudioUnitCarbonViewComponentType,
    kAUCarbonViewSubType_Generic,
    kAudioUnitManufacturer_Apple,
    0,
    "Korvani: Generic View",
    kKvViewInterface,
    &kInterface,
    [](ComponentInstance) -> void* { return new (std::nothrow) GenericView(); },
    [](void* self) { delete Self(self); },
}};

const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};

}  // namespace

const KvComponentList* GenericViewComponents() { return &kList; }

}  // namespace tb::components
