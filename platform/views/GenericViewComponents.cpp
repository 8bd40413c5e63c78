// The generic view's component record, listed by the Component Manager as a built-in.
#include "components/BuiltinComponents.h"
#include "views/GenericView.h"

namespace tb::components {
namespace {

using tb::views::GenericView;

const KvComponentEntry kEntries[] = {{
    kAudioUnitCarbonViewComponentType,
    kAUCarbonViewSubType_Generic,
    kAudioUnitManufacturer_Apple,
    0,
    "Korvani: Generic View",
    kKvViewInterface,
    &GenericView::kInterface,
    &GenericView::Open<GenericView>,
    &GenericView::Close,
}};

const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};

}  // namespace

const KvComponentList* GenericViewComponents() { return &kList; }

}  // namespace tb::components
