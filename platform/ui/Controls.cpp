// Controls: widgets at absolute positions inside their window's content area.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QFont>
#include <QLabel>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "core/CoreObjects.h"
#include "events/EventTarget.h"
#include "toolbox/Controls.h"
#include "ui/ControlImpl.h"
#include "ui/WindowImpl.h"

namespace tb::ui {
namespace {

// Keeps a tree of controls for a window, pairing a Qt widget with a behaviour object, an event
// target and a place under a container. AdoptControl hangs a new control under the window's root,
// and EmbedControl may move it deeper. Bounds are given in window content coordinates and Place
// turns them into the widget's parent coordinates. Events raised in Qt find their control again
// through a dynamic property on the widget. Disposal marks a control first and frees it later, so
// the entry points test Live before they touch one.
constexpr const char* kControlProperty = "tbControl";

bool Live(ControlRef control) { return control != nullptr && !control->disposed; }

// The top left of a control's widget in its window's content coordinates.
QPoint ContentOrigin(ControlRef control) {
  // The root's widget is itself the content area, so its origin is zero. QWidget::mapTo needs a
  // real ancestor, which the root does not have here.
  if (control == nullptr || control->container == nullptr) return QPoint(0, 0);
  return control->widget->mapTo(control->window->root->widget, QPoint(0, 0));
}

QRect ToQRect(const Rect& bounds) {
  return QRect(bounds.left, bounds.top, std::max(0, bounds.right - bounds.left),
               std::max(0, bounds.bottom - bounds.top));
}

// Bounds arrive in window content coordinates, while setGeometry wants the parent widget's. With a
// container at (50, 40) whose ChildOrigin is (0, 20), bounds starting at (60, 70) end up at (10,
// 10). The container must be set before the call, and its behaviour is told the old geometry
// afterwards.
void Place(ControlRef control, const Rect& bounds) {
  QRect area = ToQRect(bounds);
  area.translate(-ContentOrigin(control->container));
  if (control->container != nullptr) area.translate(-control->container->behaviour->ChildOrigin());
  const QRect before = control->widget->geometry();
  control->widget->setGeometry(area);
  if (control->container != nullptr) control->container->behaviour->ChildPlaced(control->widget, before);
}

// The container pointer is cleared last because both steps before it go through it. A control
// without a container passes through unchanged.
void Detach(ControlRef control) {
  if (control->container != nullptr) std::erase(control->container->children, control);
  if (control->container != nullptr) control->container->behaviour->ChildrenChanged();
  control->container = nullptr;
}

void FreeControl(ControlRef control) {
  control->behaviour.reset();
  delete control;
}

}  // namespace

// The window's event target must exist already, since the root's target is made from it. The root
// gets no container, and the rest of the code recognises it by that.
ControlRef NewRootControl(WindowRef window) {
  auto* root = new TBControl;
  root->window = window;
  root->kind = kControlKindRoot;
  root->widget = new QWidget;
  root->widget->setAutoFillBackground(true);
  root->widget->setProperty(kControlProperty, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(root)));
  root->target = tb::events::NewEventTarget(window->target, nullptr, root);
  root->behaviour = std::make_unique<ControlBehaviour>();
  return root;
}

// On a null return nothing has been taken over and the widget is still the caller's. On success
// the widget belongs to the root's widget through Qt parenting, and the control starts with the
// plain ControlBehaviour until SetControlBehaviour swaps it.
ControlRef AdoptControl(WindowRef window, const Rect* bounds, QWidget* widget, OSType kind) {
  if (window == nullptr || window->disposed || bounds == nullptr || widget == nullptr) return nullptr;
  auto* control = new TBControl;
  control->window = window;
  control->widget = widget;
  control->kind = kind;
  control->target = tb::events::NewEventTarget(window->target, nullptr, control);
  control->behaviour = std::make_unique<ControlBehaviour>();
  control->container = window->root;
  window->root->children.push_back(control);
  widget->setParent(window->root->widget);
  widget->setProperty(kControlProperty, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(control)));
  Place(control, *bounds);
  // Changing a widget's parent hides it, so it has to be shown again.
  widget->show();
  return control;
}

// A null behaviour is ignored, which lets the getters and setters below call through the pointer
// without testing it. A behaviour that is turned down is destroyed on return, as it was passed by
// value.
void SetControlBehaviour(ControlRef control, std::unique_ptr<ControlBehaviour> behaviour) {
  if (Live(control) && behaviour) control->behaviour = std::move(behaviour);
}

// Connections kept here are cut in DisposeControlTree. For a control already disposed that moment
// has passed, so the connection is cut at once.
void TrackConnection(ControlRef control, const QMetaObject::Connection& connection) {
  if (Live(control))
    control->connections.push_back(connection);
  else
    QObject::disconnect(connection);
}

// A handler may dispose the control while the event is being sent, so the control is not touched
// after the send. The event is released whatever status came back.
OSStatus SendControlEvent(ControlRef control, UInt32 kind) {
  if (!Live(control)) return paramErr;
  EventRef event = nullptr;
  OSStatus status = CreateEvent(nullptr, kEventClassControl, kind, 0, kEventAttributeUserEvent, &event);
  if (status != noErr) return status;
  SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof control, &control);
  status = SendEventToEventTarget(event, control->target);
  ReleaseEvent(event);
  return status;
}

ControlRef ControlForWidget(const QWidget* widget) {
  if (widget == nullptr) return nullptr;
  QVariant value = widget->property(kControlProperty);
  // An invalid value means the widget has no such property: it was never a control's own widget,
  // or its control has been disposed.
  if (!value.isValid()) return nullptr;
  auto* control = reinterpret_cast<ControlRef>(value.value<quintptr>());
  return Live(control) ? control : nullptr;
}

// Disposes the children before the control itself, and does nothing on a second call. The widget
// is left to the caller.
void DisposeControlTree(ControlRef control) {
  if (!Live(control)) return;
  // The children go with their container: taken off it at once, not one by one (which would
  // cost the container's every other child each time).
  const std::vector<ControlRef> children = std::exchange(control->children, {});
  for (ControlRef child : children) {
    // With no container the child's own Detach finds nothing to do, so the container's behaviour
    // is not called for it.
    child->container = nullptr;
    DisposeControlTree(child);
  }
  // Set before the teardown below, so that a call coming back in for this control stops at Live.
  control->disposed = true;
  for (auto& connection : control->connections) QObject::disconnect(connection);
  control->connections.clear();
  if (control->behaviour) control->behaviour->Detach();
  // Setting an invalid QVariant removes the property. The widget can outlive the control, and
  // ControlForWidget must not return a stale pointer from it.
  control->widget->setProperty(kControlProperty, QVariant());
  tb::events::DisposeEventTarget(control->target);
  Detach(control);
  tb::events::DeferFree([control] { FreeControl(control); });
}

// Searches depth first, a control before its children, so with duplicate IDs the first one met
// wins. The root is passed over even if its ID matches, because it has no container.
ControlRef FindControl(ControlRef control, const ControlID& id) {
  if (control->id.signature == id.signature && control->id.id == id.id && control->container != nullptr) return control;
  for (ControlRef child : control->children)
    if (ControlRef found = FindControl(child, id)) return found;
  return nullptr;
}

}  // namespace tb::ui

using namespace tb::ui;

extern "C" {

OSStatus GetRootControl(WindowRef window, ControlRef* outControl) {
  if (window == nullptr || window->disposed || outControl == nullptr) return paramErr;
  *outControl = window->root;
  return noErr;
}

OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl) {
  if (window == nullptr || window->disposed || id == nullptr || outControl == nullptr) return paramErr;
  ControlRef found = FindControl(window->root, *id);
  if (found == nullptr) return errUnknownControl;
  *outControl = found;
  return noErr;
}

OSStatus SetControlID(ControlRef control, const ControlID* id) {
  if (!Live(control) || id == nullptr) return paramErr;
  control->id = *id;
  return noErr;
}

void SetControlReference(ControlRef control, SRefCon data) {
  if (Live(control)) control->reference = data;
}

SRefCon GetControlReference(ControlRef control) { return Live(control) ? control->reference : nullptr; }

Rect* GetControlBounds(ControlRef control, Rect* outBounds) {
  if (outBounds == nullptr) return nullptr;
  *outBounds = Rect{0, 0, 0, 0};
  // The rectangle was zeroed beforehand, so a disposed or null control reads as an empty one.
  if (!Live(control)) return outBounds;
  const QPoint origin = ContentOrigin(control);
  const QSize size = control->widget->size();
  outBounds->top = static_cast<SInt16>(origin.y());
  outBounds->left = static_cast<SInt16>(origin.x());
  // Bottom and right are one past the last pixel: a top of 10 and a height of 30 give a bottom of
  // 40.
  outBounds->bottom = static_cast<SInt16>(origin.y() + size.height());
  outBounds->right = static_cast<SInt16>(origin.x() + size.width());
  return outBounds;
}

// Moves or resizes the control, then sends a bounds-changed event with the rectangles before and
// after. For the root only the size of the bounds counts.
void SetControlBounds(ControlRef control, const Rect* bounds) {
  if (!Live(control) || bounds == nullptr) return;
  Rect previous{};
  GetControlBounds(control, &previous);
  if (control->container == nullptr) {
    // The root control fills the content area: its bounds are the window's content size.
    SizeWindow(control->window, static_cast<short>(std::max(0, bounds->right - bounds->left)),
               static_cast<short>(std::max(0, bounds->bottom - bounds->top)), true);
  } else {
    Place(control, *bounds);
  }
  Rect current{};
  // Read back instead of copied from the request, since the widget's size limits can make the
  // result differ.
  GetControlBounds(control, &current);
  EventRef event = nullptr;
  if (CreateEvent(nullptr, kEventClassControl, kEventControlBoundsChanged, 0, 0, &event) != noErr) return;
  SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof control, &control);
  SetEventParameter(event, 'obnd', 'qdrt', sizeof previous, &previous);
  SetEventParameter(event, 'cbnd', 'qdrt', sizeof current, &current);
  SendEventToEventTarget(event, control->target);
  ReleaseEvent(event);
}

EventTargetRef GetControlEventTarget(ControlRef control) { return Live(control) ? control->target : nullptr; }

WindowRef GetControlOwner(ControlRef control) { return Live(control) ? control->window : nullptr; }

// Moves a control under another container of the same window while keeping its place in content
// coordinates. The root cannot be embedded.
OSStatus EmbedControl(ControlRef control, ControlRef container) {
  if (!Live(control) || !Live(container) || control->container == nullptr || control->window != container->window)
    return paramErr;
  // The walk starts at the container itself, so embedding a control in itself fails too. If A
  // holds B, embedding A in B visits B, then A, and is refused.
  for (ControlRef up = container; up != nullptr; up = up->container)
    if (up == control) return paramErr;  // a control cannot hold its own container
  // Bounds and hidden state are read before the move: afterwards the origin is measured through
  // the new parent, and setParent has hidden the widget.
  Rect bounds{};
  GetControlBounds(control, &bounds);
  const bool hidden = control->widget->isHidden();
  Detach(control);
  control->container = container;
  container->children.push_back(control);
  // A behaviour can name an inner widget to hold the children; null means the container's own
  // widget.
  QWidget* parent = container->behaviour->ChildParent();
  control->widget->setParent(parent != nullptr ? parent : container->widget);
  Place(control, bounds);
  control->widget->setVisible(!hidden);
  return noErr;
}

void DisposeControl(ControlRef control) {
  if (!Live(control) || control->container == nullptr) return;  // the root goes with its window
  // Copied out first, because DisposeControlTree hands the control over for freeing.
  QWidget* widget = control->widget;
  DisposeControlTree(control);
  widget->hide();
  // Deletion waits for the event loop, so a widget whose own signal led here is not destroyed in
  // the middle of it.
  widget->deleteLater();
}

void ShowControl(ControlRef control) {
  if (Live(control)) control->widget->show();
}

void HideControl(ControlRef control) {
  if (Live(control)) control->widget->hide();
}

// Tells whether the control itself was hidden. One inside a hidden container still counts as
// visible.
Boolean IsControlVisible(ControlRef control) { return Live(control) && !control->widget->isHidden(); }

void SetControlVisibility(ControlRef control, Boolean visible, Boolean) {
  if (Live(control)) control->widget->setVisible(visible != 0);
}

OSStatus EnableControl(ControlRef control) {
  if (!Live(control)) return paramErr;
  control->widget->setEnabled(true);
  return noErr;
}

OSStatus DisableControl(ControlRef control) {
  if (!Live(control)) return paramErr;
  control->widget->setEnabled(false);
  return noErr;
}

// Unlike visibility, this takes in the parents: a control in a disabled container reads as
// disabled even after EnableControl.
Boolean IsControlEnabled(ControlRef control) { return Live(control) && control->widget->isEnabled(); }

Boolean TBIsControlPressed(ControlRef control) {
  if (!Live(control)) return false;
  if (auto* slider = qobject_cast<QAbstractSlider*>(control->widget)) return slider->isSliderDown();
  if (auto* button = qobject_cast<QAbstractButton*>(control->widget)) return button->isDown();
  return false;
}

SInt32 GetControl32BitValue(ControlRef control) { return Live(control) ? control->behaviour->Value() : 0; }

void SetControl32BitValue(ControlRef control, SInt32 value) {
  if (Live(control)) control->behaviour->SetValue(value);
}

SInt32 GetControl32BitMinimum(ControlRef control) { return Live(control) ? control->behaviour->Minimum() : 0; }

void SetControl32BitMinimum(ControlRef control, SInt32 minimum) {
  if (Live(control)) control->behaviour->SetMinimum(minimum);
}

SInt32 GetControl32BitMaximum(ControlRef control) { return Live(control) ? control->behaviour->Maximum() : 0; }

void SetControl32BitMaximum(ControlRef control, SInt32 maximum) {
  if (Live(control)) control->behaviour->SetMaximum(maximum);
}

OSStatus SetControlTitleWithCFString(ControlRef control, CFStringRef title) {
  if (!Live(control) || title == nullptr) return paramErr;
  control->behaviour->SetTitle(QString::fromStdString(TBStringToUtf8(title)));
  return noErr;
}

OSStatus CopyControlTitleAsCFString(ControlRef control, CFStringRef* outTitle) {
  if (!Live(control) || outTitle == nullptr) return paramErr;
  *outTitle =
      CFStringCreateWithCString(nullptr, control->behaviour->Title().toUtf8().constData(), kCFStringEncodingUTF8);
  // The caller receives the created string and has to release it.
  return *outTitle != nullptr ? noErr : memFullErr;
}

// Starts from the widget's present font, so whatever the flags leave out stays as it was. A size
// of zero or less is ignored, and of the style bits only bold is looked at.
OSStatus SetControlFontStyle(ControlRef control, const ControlFontStyleRec* style) {
  if (!Live(control) || style == nullptr) return paramErr;
  QFont font = control->widget->font();
  if (style->flags & kControlUseSizeMask && style->size > 0) font.setPointSize(style->size);
  if (style->flags & kControlUseFaceMask) font.setBold((style->style & bold) != 0);
  control->widget->setFont(font);
  if (style->flags & kControlUseJustMask) {
    // Justification applies to labels alone; other widgets skip it and the call still returns
    // noErr.
    if (auto* label = qobject_cast<QLabel*>(control->widget)) {
      Qt::Alignment horizontal = style->just == teCenter       ? Qt::AlignHCenter
                                 : style->just == teFlushRight ? Qt::AlignRight
                                                               : Qt::AlignLeft;
      label->setAlignment(horizontal | Qt::AlignTop);
    }
  }
  return noErr;
}

OSStatus SetControlHelpText(ControlRef control, CFStringRef text) {
  if (!Live(control) || text == nullptr) return paramErr;
  const QString plain = QString::fromStdString(TBStringToUtf8(text));
  // Tool tips guess at rich text; escaped and marked as rich, the text shows as written.
  control->widget->setToolTip(
      plain.isEmpty() ? QString() : QStringLiteral("<qt>") + plain.toHtmlEscaped() + QStringLiteral("</qt>"));
  return noErr;
}

}  // extern "C"
