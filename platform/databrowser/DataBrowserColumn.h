// One column of a list view data browser: the property its cells show, its title and width.
#pragma once

#include <QString>

#include "toolbox/DataBrowser.h"

namespace tb::databrowser {

struct DataBrowserColumn {
  DataBrowserPropertyID property = 0;
  QString title;
  int width = 120;  // pixels
};

}  // namespace tb::databrowser
