// The components built into the toolbox. Each table is defined by the service that implements
// it; the Component Manager lists them before any component found on the search path.
#pragma once

#include "toolbox/ComponentPlugin.h"

namespace tb::components {

// 'auou'/'ahal'/'appl', the hardware output unit.
const KvComponentList* OutputUnitComponents();
// 'auvw'/'gnrc'/'appl', the generic editor view.
const KvComponentList* GenericViewComponents();

}  // namespace tb::components
