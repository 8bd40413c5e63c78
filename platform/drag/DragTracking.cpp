// Drops on a window's controls are tracked only once the window asks for it; the flag lives
// on the window's content widget, so that it goes with the window.
#include <QVariant>
#include <QWidget>

#include "drag/DragImpl.h"
#include "ui/WindowImpl.h"

namespace {

constexpr const char* kTrackingProperty = "tbAutomaticControlDragTracking";

}  // namespace

namespace tb::drag {

bool IsDragTrackingEnabled(WindowRef window) {
  if (window == nullptr || window->disposed) return false;
  QWidget* content = tb::ui::ContentWidget(window);
  return content != nullptr && content->property(kTrackingProperty).toBool();
}

}  // namespace tb::drag

extern "C" OSStatus SetAutomaticControlDragTrackingEnabledForWindow(WindowRef window, Boolean enabled) {
  if (window == nullptr || window->disposed) return paramErr;
  QWidget* content = tb::ui::ContentWidget(window);
  if (content == nullptr) return paramErr;
  content->setProperty(kTrackingProperty, enabled != 0);
  return noErr;
}
