// A drag as the toolbox holds it: items, each with typed flavors. Drags of files come from
// Qt's text/uri-list; every local file becomes one item with an 'hfs ' flavor.
#pragma once

#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "toolbox/Drag.h"

class QMimeData;

struct TBDrag {
  struct Flavor {
    FlavorType type = 0;
    FlavorFlags flags = 0;
    std::vector<UInt8> data;
  };
  struct Item {
    DragItemRef reference = 0;
    std::vector<Flavor> flavors;
  };
  std::vector<Item> items;

  const Item* FindItem(DragItemRef reference) const;
};

namespace tb::drag {

struct DragDeleter {
  void operator()(TBDrag* drag) const { delete drag; }
};
using DragPtr = std::unique_ptr<TBDrag, DragDeleter>;

// The drag of what a file manager offers: one item per local file that exists (URLs of other
// schemes and vanished files are not items), with its 'hfs ' flavor.
DragPtr NewDragFromMimeData(const QMimeData& mime);
// The same from absolute paths.
DragPtr NewDragFromPaths(const std::vector<QString>& paths);

// The reference of the item at a 0-based index of a drag.
DragItemRef ItemReferenceForIndex(size_t zeroBasedIndex);

// Whether SetAutomaticControlDragTrackingEnabledForWindow enabled drops on window's controls.
bool IsDragTrackingEnabled(WindowRef window);

}  // namespace tb::drag
