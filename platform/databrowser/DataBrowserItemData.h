// What one item-data callback is asked for and what it answered.
#pragma once

#include <QString>

#include "toolbox/DataBrowser.h"

struct TBDataBrowserItemData {
  DataBrowserItemID item = 0;
  DataBrowserPropertyID property = 0;
  QString text;
  bool hasText = false;
};
