// The working defaults of every data browser callback slot: no data, rows ordered by item ID,
// notifications and contextual menus ignored, drags refused.
#pragma once

#include "toolbox/DataBrowser.h"

namespace tb::databrowser {

void FillDefaultCallbacks(DataBrowserCallbacks& callbacks);
// Null slots of callbacks get their default.
DataBrowserCallbacks WithDefaults(const DataBrowserCallbacks& callbacks);

}  // namespace tb::databrowser
