// Test hooks: drops of real files through Qt, and drags to hand to callbacks directly.
#pragma once

#include "toolbox/Controls.h"
#include "toolbox/Drag.h"

#ifdef __cplusplus
extern "C" {
#endif

// Drags the files (absolute paths) onto the middle of the control as a file manager would:
// text/uri-list data, a real DragEnter, a DragMove, then the Drop, all through Qt's event
// delivery. True when the control took the drop (accepted it on entering and received it).
Boolean TBDropFilesOnControl(ControlRef control, const char* const* paths, UInt32 count);
// The same with URLs of any scheme ("file:///tmp/a.mid", "https://example.org/b.mid").
// outAcceptedOnEnter (may be null) tells whether the control accepted the drag when it entered.
Boolean TBDropURLsOnControl(ControlRef control, const char* const* urls, UInt32 count, Boolean* outAcceptedOnEnter);
// A drag of the URLs, built as a drop would build it; dispose it with TBDisposeDrag.
OSStatus TBCreateDragFromURLs(const char* const* urls, UInt32 count, DragRef* outDrag);
void TBDisposeDrag(DragRef drag);

#ifdef __cplusplus
}
#endif
