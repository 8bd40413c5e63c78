// A toolbox control: a QWidget inside its window's content area, with its own event target.
// New kinds (the data browser, say) are made from any QWidget with AdoptControl and may keep
// their state in a ControlBehaviour.
#pragma once

#include <QMetaObject>
#include <QPoint>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "toolbox/ParameterControls.h"

class QWidget;

namespace tb::ui {

// What a control kind does with values and titles. The default keeps them in fields; kinds
// backed by a Qt widget override what the widget holds. Its destructor runs when the control is
// freed (after DisposeControl, once callbacks have returned) and must not touch the widget.
class ControlBehaviour {
 public:
  virtual ~ControlBehaviour() = default;
  virtual SInt32 Value() const { return mValue; }
  virtual void SetValue(SInt32 value) { mValue = value; }  // sends no event
  virtual SInt32 Minimum() const { return mMinimum; }
  virtual void SetMinimum(SInt32 minimum) { mMinimum = minimum; }
  virtual SInt32 Maximum() const { return mMaximum; }
  virtual void SetMaximum(SInt32 maximum) { mMaximum = maximum; }
  virtual QString Title() const { return mTitle; }
  virtual void SetTitle(const QString& title) { mTitle = title; }
  // Called by DisposeControl while the widget still exists.
  virtual void Detach() {}
  // The kind's data by tag (SetControlData, GetControlData).
  virtual OSStatus SetData(ResType, Size, const void*) { return errDataNotSupported; }
  virtual OSStatus GetData(ResType, Size, void*, Size*) { return errDataNotSupported; }
  // Where the widgets of embedded controls go (a scroll view's content), null: the widget; and
  // where that parent's origin lies in the control's widget when nothing is scrolled.
  virtual QWidget* ChildParent() { return nullptr; }
  virtual QPoint ChildOrigin() const { return {0, 0}; }
  // A control was embedded in it, moved or removed.
  virtual void ChildrenChanged() {}
  // One embedded control's widget was placed; before: where it was. Each call takes the same
  // time however many controls there are, so that placing n of them takes linear time.
  virtual void ChildPlaced(QWidget* /*child*/, const QRect& /*before*/) { ChildrenChanged(); }

 protected:
  SInt32 mValue = 0, mMinimum = 0, mMaximum = 0;
  QString mTitle;
};

}  // namespace tb::ui

namespace tb::ui {
// The parameter a control stands for (TBSetControlParameter).
struct ControlParameter {
  QString name;
  std::string unit;
  float minValue = 0, maxValue = 1, defaultValue = 0;
  UInt32 curve = kTBValueCurveLinear;
  UInt32 id = 0;
  TBValueTextProc valueText = nullptr;
  void* valueTextRefCon = nullptr;
};
}  // namespace tb::ui

struct TBControl {
  struct TBWindow* window = nullptr;
  QWidget* widget = nullptr;
  OSType kind = 0;
  EventTargetRef target = nullptr;  // parent: the window's target
  SRefCon reference = nullptr;
  ControlID id{0, 0};
  TBControl* container = nullptr;  // null for the root control
  std::vector<TBControl*> children;
  std::unique_ptr<tb::ui::ControlBehaviour> behaviour;
  std::vector<QMetaObject::Connection> connections;     // cut when the control is disposed
  std::unique_ptr<tb::ui::ControlParameter> parameter;  // null unless bound to one
  bool disposed = false;
};

namespace tb::ui {

// Control kinds (OSType) of the built-in controls.
enum : OSType {
  kControlKindRoot = 'root',
  kControlKindStaticText = 'stxt',
  kControlKindSlider = 'sldr',
  kControlKindKnob = 'knob',
  kControlKindPushButton = 'push',
  kControlKindCheckBox = 'cbox',
  kControlKindPopupButton = 'popb',
  kControlKindGroupBox = 'grpb',
  kControlKindUserPane = 'upan',
  kControlKindDataBrowser = 'datb',
  kControlKindEnvelopeGraph = 'envg',
  kControlKindFilterCurve = 'fltc',
  kControlKindWaveShape = 'wavs',
  kControlKindEditText = 'etxt',
  kControlKindScrollView = 'scrl',
};

// Makes widget a control of the given kind in window: it is embedded in the root control,
// placed at bounds (content coordinates) and shown. The toolbox owns the widget from now on.
ControlRef AdoptControl(WindowRef window, const Rect* bounds, QWidget* widget, OSType kind);
// Gives the control its kind's behaviour (replacing the default one).
void SetControlBehaviour(ControlRef control, std::unique_ptr<ControlBehaviour> behaviour);
// Keeps a connection of the control's widget so that it is cut when the control is disposed;
// slots connected this way may use the control freely.
void TrackConnection(ControlRef control, const QMetaObject::Connection& connection);
// Sends a control event (class 'cntl') carrying the control as its direct object to the
// control's target. For value-field-changed on a user's change, and bounds-changed.
OSStatus SendControlEvent(ControlRef control, UInt32 kind);
// The control whose widget this is, or null.
ControlRef ControlForWidget(const QWidget* widget);

// For the window code: the root control filling a new window's content area, and the disposal
// of a control with everything embedded in it (memory freed once callbacks have returned).
ControlRef NewRootControl(WindowRef window);
void DisposeControlTree(ControlRef control);

}  // namespace tb::ui
