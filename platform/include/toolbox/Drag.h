// Drags. Files dropped from a file manager (text/uri-list) arrive as drag items that carry an
// 'hfs ' flavor (HFSFlavor) naming the file.
#pragma once

#include "toolbox/Export.h"
#include "toolbox/Files.h"
#include "toolbox/Windows.h"

typedef struct TBDrag* DragRef;
typedef UInt32 DragItemRef;
typedef OSType FlavorType;
typedef UInt32 FlavorFlags;

enum : FlavorType { flavorTypeHFS = 'hfs ', kDragFlavorTypeHFS = 'hfs ' };

#pragma pack(push, 2)
struct HFSFlavor {
  OSType fileType;  // 'Midi' for MIDI files
  OSType fileCreator;
  UInt16 fdFlags;
  FSSpec fileSpec;
};
#pragma pack(pop)
static_assert(sizeof(HFSFlavor) == 80, "HFSFlavor keeps its classic size");

#ifdef __cplusplus
extern "C" {
#endif

TB_API OSErr CountDragItems(DragRef drag, UInt16* outCount);
TB_API OSErr GetDragItemReferenceNumber(DragRef drag, UInt16 index, DragItemRef* outItem);  // 1-based
TB_API OSErr GetFlavorFlags(DragRef drag, DragItemRef item, FlavorType type, FlavorFlags* outFlags);
// Copies at most *ioSize bytes from offset; *ioSize becomes the number copied.
TB_API OSErr GetFlavorData(DragRef drag, DragItemRef item, FlavorType type, void* data, Size* ioSize, UInt32 offset);
TB_API OSStatus SetAutomaticControlDragTrackingEnabledForWindow(WindowRef window, Boolean enabled);

#ifdef __cplusplus
}
#endif
