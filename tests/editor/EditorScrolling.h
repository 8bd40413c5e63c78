// Scrolling the editor's view as the user does: clicks on the scroll view's horizontal bar.
#pragma once

#include "toolbox/Controls.h"
#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingUI.h"

namespace editortest {

inline bool Inside(const Rect& inner, const Rect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Clicks the scroll view's horizontal bar near its right end (left of its arrow and of the
// vertical bar) until the control at the far right comes into sight; false when it never does.
inline bool ScrollRightUntilShown(WindowRef window, ControlRef scroll, ControlRef far) {
  Rect area{}, shown{};
  GetControlBounds(scroll, &area);
  const int bar = TBScrollViewBarThickness();
  const auto y = static_cast<SInt16>(area.bottom - bar / 2);
  const auto x = static_cast<SInt16>(area.right - 2 * bar - 4);
  for (int click = 0; click < 200; ++click) {
    GetControlBounds(far, &shown);
    if (Inside(shown, area)) return true;
    TBMouseAsUser(window, x, y, 0);
    TBMouseAsUser(window, x, y, 2);
    TBProcessEvents(5);
  }
  return false;
}

}  // namespace editortest
