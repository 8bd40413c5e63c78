// Direct editing of a parameter on its knob or slider, the context menu of a control with a
// parameter, and the accessible name and value a screen reader gives such a control.
#include "ui/ParameterControl.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/CoreObjects.h"
#include "events/EventTarget.h"
#include "toolbox/Process.h"
#include "ui/Theme.h"
#include "ui/ValueText.h"
#include "ui/WindowImpl.h"

// Ties a parameter's float value to the integer position of a Qt slider and routes user input to
// whichever of the two it should change. TBSetControlParameter attaches the parameter and the
// shared event filter; the filter then turns clicks, wheel, keys and Shift-drags into position
// steps or exact values. SliderBehaviour converts between the two and sends
// kEventControlValueFieldChanged for user changes, while changes made by the program stay silent.
// BuildContextMenu hands this struct to each registered builder, which adds items through
// TBAppendContextMenuItem. Work that runs later, from a menu or a typed entry, holds a QPointer to
// the widget and asks ControlForWidget again before it touches the control.
struct TBContextMenu {
  // Borrowed from the unique_ptr in BuildContextMenu. The struct itself lives on that function's
  // stack, so a builder must not keep a pointer to it after it returns.
  QMenu* menu = nullptr;
  ControlRef control = nullptr;
  // Turns true at the current builder's first item, so that each builder's group gets at most one
  // separator before it.
  bool builderStarted = false;
};

namespace tb::ui {
namespace {

// Dynamic property that MakeSliderBehaviour sets and AccessibleFactory looks for, so that other
// widgets keep their usual accessible object.
constexpr const char* kSliderProperty = "tbParameterSlider";
constexpr int kKnobDragPixels = 200;  // a drag this long turns the knob through its range
constexpr int kFineFactor = 10;       // Shift: that many times finer

// Reads the disposed flag from the record itself, so the record must still exist. Code that held a
// ControlRef across events checks its widget first.
bool Live(ControlRef control) { return control != nullptr && !control->disposed; }

class SliderBehaviour;
SliderBehaviour* SliderOf(ControlRef control);

// Where value lies in the parameter's range, 0..1, along its curve.
double Fraction(const ControlParameter& p, double value) {
  // Written as a negated comparison so that NaN bounds end here as well as an empty range, which
  // would divide by zero below.
  if (!(p.maxValue > p.minValue)) return 0;
  value = std::clamp(value, static_cast<double>(p.minValue), static_cast<double>(p.maxValue));
  // Equal ratios take equal distances: in 20..20000, the value 200 gives log(10) / log(1000), a
  // third of the way. A minimum of zero or less has no such ratio and falls through to the linear
  // case.
  if (p.curve == kTBValueCurveLogarithmic && p.minValue > 0)
    return std::log(value / p.minValue) / std::log(static_cast<double>(p.maxValue) / p.minValue);
  // The bounds are widened to double before subtracting, so a very wide float range can't
  // overflow. In -20..20, the value 5 gives 25 / 40 = 0.625.
  return (value - p.minValue) / (static_cast<double>(p.maxValue) - p.minValue);
}

// The inverse of Fraction: a third of the way through a logarithmic 20..20000 gives 20 *
// 1000^(1/3) = 200. Positions outside 0..1 land on the nearer end.
double FromFraction(const ControlParameter& p, double t) {
  t = std::clamp(t, 0.0, 1.0);
  if (p.curve == kTBValueCurveLogarithmic && p.minValue > 0)
    return p.minValue * std::pow(static_cast<double>(p.maxValue) / p.minValue, t);
  return p.minValue + t * (static_cast<double>(p.maxValue) - p.minValue);
}

QString ValueText(const ControlParameter& p, float value) {
  char text[96] = {};
  // A parameter's own formatter takes precedence over the unit. The buffer starts zeroed and its
  // last byte is zeroed again afterwards, so a callback that writes nothing, or fills the buffer,
  // still leaves a terminated string.
  if (p.valueText != nullptr) {
    p.valueText(p.valueTextRefCon, value, text, sizeof text);
    text[sizeof text - 1] = 0;
  } else {
    // Four significant digits: 1234.56 with the unit Hz shows as "1235 Hz". Without a unit the
    // format ignores the extra argument, which printf permits.
    std::snprintf(text, sizeof text, p.unit.empty() ? "%.4g" : "%.4g %s", static_cast<double>(value), p.unit.c_str());
  }
  return QString::fromUtf8(text);
}

// Keeps two views of one setting: the slider's integer position and the exact parameter value in
// mValue. Whichever side changes, the other is derived from it, and the signal blockers decide
// whether the change counts as the user's.
class SliderBehaviour : public ControlBehaviour {
 public:
  SliderBehaviour(ControlRef control, QAbstractSlider* slider) : mControl(control), mSlider(slider) {}
  SInt32 Value() const override { return mSlider->value(); }
  void SetValue(SInt32 value) override {
    // With signals blocked, PositionChanged doesn't run, so no event goes out for a value set by
    // the program; FollowPosition is then called by hand to keep mValue in step.
    QSignalBlocker blocker(mSlider);
    mSlider->setValue(value);
    FollowPosition();
  }
  SInt32 Minimum() const override { return mSlider->minimum(); }
  void SetMinimum(SInt32 minimum) override {
    // A new bound can push the position to stay in range. Unblocked, that would reach
    // PositionChanged and be reported as a user's change.
    QSignalBlocker blocker(mSlider);
    mSlider->setMinimum(minimum);
  }
  SInt32 Maximum() const override { return mSlider->maximum(); }
  void SetMaximum(SInt32 maximum) override {
    QSignalBlocker blocker(mSlider);
    mSlider->setMaximum(maximum);
  }

  QAbstractSlider* slider() const { return mSlider; }
  // Null for a disposed control or one without a parameter, so callers check it. The control owns
  // the object and TBSetControlParameter replaces it, so the pointer is for immediate use.
  const ControlParameter* parameter() const { return Live(mControl) ? mControl->parameter.get() : nullptr; }
  float ParameterValue() const { return mValue; }

  // Shows value (clamped into the range) without telling anyone.
  void ShowParameterValue(float value) {
    const ControlParameter* p = parameter();
    if (p == nullptr) return;
    mValue = std::clamp(value, p->minValue, p->maxValue);
    // Blocking matters for precision as well as silence. With 0..1 on positions 0..100, the value
    // 0.333 sits at position 33, and PositionChanged would overwrite mValue with 0.33. Changed is
    // called directly instead.
    QSignalBlocker blocker(mSlider);
    mSlider->setValue(PositionOf(mValue));
    Changed();
  }

  // The user set value exactly (typed, reset, read by a screen reader's client).
  void SetAsUser(float value) {
    ShowParameterValue(value);
    // Sent even when the position didn't move, since the exact value may differ within one
    // position. The value is stored first, so a handler that reads it gets the new one.
    SendControlEvent(mControl, kEventControlValueFieldChanged);
  }

  // The user moved the control to a position.
  void PositionChanged() {
    // Must come first: both the accessibility event and the control event below are about the new
    // mValue.
    FollowPosition();
    Changed();
    SendControlEvent(mControl, kEventControlValueFieldChanged);
  }

  // One step up or down (fine: one position; else a hundredth of the range, a whole step for
  // controls of few positions), as the wheel and the arrow keys do.
  void Step(int steps, bool fine) {
    const int step = fine ? 1 : mSlider->singleStep();
    mSlider->setValue(mSlider->value() + steps * step);  // valueChanged follows when it moved
  }

 private:
  // Rounds to the nearest position: in a linear -20..20 on positions 0..1000, the value 5 lands on
  // 625. Without a parameter it gives the lowest position.
  int PositionOf(float value) const {
    const ControlParameter* p = parameter();
    const int lo = mSlider->minimum(), hi = mSlider->maximum();
    if (p == nullptr) return lo;
    return lo + static_cast<int>(std::lround(Fraction(*p, value) * (hi - lo)));
  }
  void FollowPosition() {
    const ControlParameter* p = parameter();
    if (p == nullptr) return;
    const int lo = mSlider->minimum(), hi = mSlider->maximum();
    // A slider with a single position counts as being at the start, which avoids dividing by zero
    // and yields the parameter's minimum.
    const double t = hi > lo ? static_cast<double>(mSlider->value() - lo) / (hi - lo) : 0;
    mValue = static_cast<float>(FromFraction(*p, t));
  }
  void Changed() {
    mSlider->update();
    // The event carries the value in the parameter's unit, not the position, so it is skipped for
    // a control without a parameter. It is built only while an assistive client is active.
    if (QAccessible::isActive() && parameter() != nullptr) {
      QAccessibleValueChangeEvent event(mSlider, static_cast<double>(mValue));
      QAccessible::updateAccessibility(&event);
    }
  }

  ControlRef mControl;
  QAbstractSlider* mSlider;
  // The exact value, which may lie between two positions. It means nothing until a parameter is
  // attached and TBSetControlParameter derives it from the position.
  float mValue = 0;
};

// The dynamic_cast is the test for "is a knob or slider". Other kinds of control and disposed ones
// give null, so callers need no separate Live check.
SliderBehaviour* SliderOf(ControlRef control) {
  return Live(control) ? dynamic_cast<SliderBehaviour*>(control->behaviour.get()) : nullptr;
}

// The control a widget of a parameter control belongs to (the widget, or a pop-up's combo).
ControlRef ParameterControlOf(QObject* object) {
  for (QObject* o = object; o != nullptr; o = o->parent()) {
    if (!o->isWidgetType()) continue;
    ControlRef control = ControlForWidget(static_cast<QWidget*>(o));
    // The nearest enclosing control decides, even when it has no parameter. A plain control inside
    // one with a parameter therefore doesn't have its input taken over by the outer one.
    if (control != nullptr) return control->parameter ? control : nullptr;
  }
  return nullptr;
}

// Tries the slider first, then a combo box inside the widget, then a button's checked state; other
// kinds give an empty string. The control must be live, because its widget is used without a
// check.
QString ShownValue(ControlRef control) {
  if (SliderBehaviour* slider = SliderOf(control); slider != nullptr && control->parameter)
    return ValueText(*control->parameter, slider->ParameterValue());
  if (auto* combo = control->widget->findChild<QComboBox*>()) return combo->currentText();
  if (auto* button = qobject_cast<QAbstractButton*>(control->widget)) return button->isChecked() ? "On" : "Off";
  return {};
}

// Goes through SetAsUser, so the application hears of the reset like any other edit. The default
// was already clamped into the range when the parameter was set.
void ResetToDefault(ControlRef control) {
  if (SliderBehaviour* slider = SliderOf(control); slider != nullptr && control->parameter)
    slider->SetAsUser(control->parameter->defaultValue);
}

// The entry that opens over a knob or slider for a typed value: Return sets it, Escape or
// leaving it cancels, nonsense beeps and stays for another try.
class ValueEntry : public QLineEdit {
 public:
  ValueEntry(ControlRef control, QWidget* parent) : QLineEdit(parent), mControl(control), mWidget(control->widget) {
    setAlignment(Qt::AlignCenter);
    setAccessibleName(control->parameter->name);
    setText(ShownValue(control));
    selectAll();
    const QRect around = control->widget->geometry();
    // At least wide enough for a long sample value, so that the text of a small knob isn't cut
    // off.
    const int width = std::max(around.width(), fontMetrics().horizontalAdvance(QStringLiteral("-20.00 kHz")) + 16);
    const int height = fontMetrics().height() + 10;
    QRect place(0, 0, width, height);
    // The widget's geometry is in its own parent's coordinates, so the centre is mapped from that
    // parent into the entry's parent.
    place.moveCenter(control->widget->parentWidget()->mapTo(parent, around.center()));
    // Keeps the entry inside the window: with a parent 300 wide and an entry 80 wide, the left
    // edge stays within 0..220. The inner max guards against a parent narrower than the entry, as
    // std::clamp needs its upper bound not below its lower one.
    place.moveLeft(std::clamp(place.left(), 0, std::max(0, parent->width() - width)));
    place.moveTop(std::clamp(place.top(), 0, std::max(0, parent->height() - height)));
    setGeometry(place);
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      Commit();
      return;
    }
    if (event->key() == Qt::Key_Escape) {
      Finish();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    // Finish hides the entry, which can take its focus away and lead back here; the flag stops a
    // second cleanup. Focus isn't returned to the control on this path, because it has already
    // moved elsewhere.
    if (!mFinished) {
      mFinished = true;
      hide();
      deleteLater();
    }
  }

 private:
  // Sets the typed value and closes, or keeps the entry open when the text can't be parsed.
  // mControl must not be dereferenced before the widget check below has passed.
  void Commit() {
    // The control may have gone while the entry was open: its widget says so first.
    if (!mWidget || ControlForWidget(mWidget) != mControl) return Finish();
    SliderBehaviour* slider = SliderOf(mControl);
    if (slider == nullptr || !mControl->parameter) return Finish();
    const ControlParameter& p = *mControl->parameter;
    double value = 0;
    if (ParseValueText(text().toStdString(), p.unit, &value) != ValueTextResult::Ok) {
      SysBeep(1);
      // Selecting the rejected text lets the next keystroke replace it.
      selectAll();
      return;
    }
    // A number outside the range is still accepted, with a beep, at the nearer end: 30 typed for
    // -20..20 sets 20.
    if (value < p.minValue || value > p.maxValue) SysBeep(1);
    slider->SetAsUser(
        static_cast<float>(std::clamp(value, static_cast<double>(p.minValue), static_cast<double>(p.maxValue))));
    Finish();
  }
  void Finish() {
    // Set before hide, so that the focus loss it causes finds the entry already finished. Deletion
    // is deferred because this runs inside the entry's own key handler.
    mFinished = true;
    hide();
    if (mWidget) mWidget->setFocus(Qt::OtherFocusReason);
    deleteLater();
  }

  ControlRef mControl;
  // Becomes null when the widget is destroyed, which shows that mControl may no longer be used.
  QPointer<QWidget> mWidget;
  bool mFinished = false;
};

// What every control with a parameter does with the user's input before its widget does.
class ParameterEditing : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Returning true keeps the event from the widget; false lets the widget handle it as usual. The
  // first switch serves any control with a parameter, including pop-ups and buttons, and the
  // second one only knobs and sliders.
  bool eventFilter(QObject* watched, QEvent* event) override {
    ControlRef control = ParameterControlOf(watched);
    if (control == nullptr) return false;
    SliderBehaviour* slider = SliderOf(control);
    switch (event->type()) {
      case QEvent::ContextMenu: {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        ShowContextMenu(control, menuEvent->globalPos());
        return true;
      }
      case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), control->parameter->name + QStringLiteral(": ") + ShownValue(control),
                           control->widget);
        return true;
      }
      default:
        break;
    }
    if (slider == nullptr) return false;
    switch (event->type()) {
      case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        ResetToDefault(control);
        return true;
      case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        // A usual wheel notch is 120 units, but fine wheels and touchpads send less. The sum is
        // kept between events: three turns of 50 make 150, which is one step with 30 left over.
        // Division truncates toward zero, so turning back works the same way.
        mWheel += delta.y() != 0 ? delta.y() : delta.x();
        const int steps = mWheel / 120;
        mWheel -= steps * 120;
        if (steps != 0) slider->Step(steps, wheel->modifiers() & Qt::ShiftModifier);
        // Taken even when no whole step has built up, or the widget would scroll by its own rules
        // on the partial turn.
        return true;
      }
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // If no entry can be opened the result is false, and the key goes on to the widget.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return OpenValueEntry(control);
        const bool up = key->key() == Qt::Key_Up || key->key() == Qt::Key_Right;
        const bool down = key->key() == Qt::Key_Down || key->key() == Qt::Key_Left;
        if ((up || down) && (key->modifiers() & Qt::ShiftModifier)) {
          slider->Step(up ? 1 : -1, true);
          return true;
        }
        // Plain arrow keys are left to the slider, which moves by the single step set in
        // MakeSliderBehaviour.
        return false;
      }
      case QEvent::MouseMove: {
        // A slider dragged with Shift moves a tenth of the pointer's way.
        auto* move = static_cast<QMouseEvent*>(event);
        auto* qslider = qobject_cast<QSlider*>(slider->slider());
        const QPointF at = move->position();
        const QPointF last = mLastMouse;
        // Updated on moves without Shift too, so that pressing Shift in mid-drag measures from the
        // latest point rather than from the press.
        mLastMouse = at;
        // Knobs leave here as well: they aren't QSliders and handle Shift in Knob::mouseMoveEvent.
        if (qslider == nullptr || !(move->buttons() & Qt::LeftButton) || !(move->modifiers() & Qt::ShiftModifier))
          return false;
        const bool horizontal = qslider->orientation() == Qt::Horizontal;
        const double pixels = horizontal ? qslider->width() : qslider->height();
        // Screen y grows downward, so the vertical difference is reversed to make moving up raise
        // the value.
        const double moved = horizontal ? at.x() - last.x() : last.y() - at.y();
        const double range = qslider->maximum() - qslider->minimum();
        // On a slider 200 pixels long with 1000 positions, 3 pixels give 3 * 1000 / 200 / 10 =
        // 1.5: it moves one position and the remaining 0.5 is carried to the next move. Without
        // the carry, slow drags would never move it.
        mFine += moved * range / std::max(1.0, pixels) / kFineFactor;
        const int whole = static_cast<int>(mFine);
        mFine -= whole;
        if (whole != 0) qslider->setValue(qslider->value() + whole);
        return true;
      }
      case QEvent::MouseButtonPress:
        // Gives the first move a starting point; the press itself still goes to the slider.
        mLastMouse = static_cast<QMouseEvent*>(event)->position();
        return false;
      default:
        return false;
    }
  }

 private:
  static void ShowContextMenu(ControlRef control, const QPoint& at) {
    std::unique_ptr<QMenu> menu = BuildContextMenu(control);
    // A pop-up or button for which no builder added anything gets no menu at all.
    if (menu == nullptr || menu->isEmpty()) return;
    // Blocks until the menu closes, after which the menu is deleted here. Items appended by
    // builders are queued so that their work doesn't run inside this call.
    menu->exec(at);
  }

  // Wheel movement not yet turned into a step, always less than 120 either way between events.
  int mWheel = 0;
  // The fraction of a position still owed by a Shift-drag, always less than one either way between
  // events.
  double mFine = 0;
  QPointF mLastMouse;
};

// One filter object, made on first use and never deleted, serves all parameter controls. Its wheel
// and drag state is therefore shared between them.
ParameterEditing* Editing() {
  static auto* editing = new ParameterEditing;
  return editing;
}

// A screen reader's view of a knob or slider with a parameter: its name, and its value in the
// parameter's unit (a number, and the text the control shows).
class ParameterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  ParameterAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

  QString text(QAccessible::Text t) const override {
    // Looked up on each call instead of stored, so that this object, which assistive clients may
    // hold on to, never keeps a ControlRef. Without a control or parameter it falls back to the
    // widget's own text.
    ControlRef control = ControlForWidget(widget());
    if (control != nullptr && control->parameter) {
      if (t == QAccessible::Name) return control->parameter->name;
      if (t == QAccessible::Value) return ShownValue(control);
    }
    return QAccessibleWidget::text(t);
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // Qt finds the value interface through this cast; without it a screen reader would see the
    // name but no adjustable value.
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QVariant currentValue() const override {
    SliderBehaviour* slider = SliderOf(ControlForWidget(widget()));
    return slider != nullptr ? QVariant(static_cast<double>(slider->ParameterValue())) : QVariant();
  }
  void setCurrentValue(const QVariant& value) override {
    // Counts as a user's edit, so the value is clamped and the application is told.
    if (SliderBehaviour* slider = SliderOf(ControlForWidget(widget()))) slider->SetAsUser(value.toFloat());
  }
  QVariant maximumValue() const override { return Bound(false); }
  QVariant minimumValue() const override { return Bound(true); }
  QVariant minimumStepSize() const override {
    const ControlParameter* p = Parameter();
    auto* s = qobject_cast<QAbstractSlider*>(widget());
    if (p == nullptr || s == nullptr || s->maximum() <= s->minimum()) return {};
    // The parameter's range shared out over the positions: -20..20 on 1000 positions gives 0.04.
    return static_cast<double>(p->maxValue - p->minValue) / (s->maximum() - s->minimum());
  }

 private:
  const ControlParameter* Parameter() const {
    ControlRef control = ControlForWidget(widget());
    return control != nullptr ? control->parameter.get() : nullptr;
  }
  QVariant Bound(bool lower) const {
    const ControlParameter* p = Parameter();
    if (p == nullptr) return {};
    return static_cast<double>(lower ? p->minValue : p->maxValue);
  }
};

QAccessibleInterface* AccessibleFactory(const QString&, QObject* object) {
  // Returning null leaves the object to Qt's other factories. Only widgets marked by
  // MakeSliderBehaviour are claimed here.
  if (object == nullptr || !object->isWidgetType() || !object->property(kSliderProperty).toBool()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  return new ParameterAccessible(widget, qobject_cast<QSlider*>(widget) ? QAccessible::Slider : QAccessible::Dial);
}

void InstallAccessibleFactory() {
  // A static's initialiser runs once however many sliders are made. The comma supplies a value
  // because installFactory returns nothing.
  static const bool installed = (QAccessible::installFactory(AccessibleFactory), true);
  (void)installed;
}

}  // namespace

Knob::Knob() {
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(24, 24);
}

QSize Knob::sizeHint() const { return {46, 46}; }

// Paints from back to front: the track, the lit arc, the shaded body, the pointer line and the
// focus ring. Sizes derive from the shorter side, so the knob stays round in any rectangle.
void Knob::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  const double side = std::min(width(), height());
  const QPointF centre(width() / 2.0, height() / 2.0);
  // The margin leaves room for the focus ring, drawn 1.5 pixels outside this radius.
  const double outer = side / 2.0 - 2.5;
  const double trackWidth = std::max(2.5, outer * 0.16);
  // A pen is centred on its path, so half its width is taken off to keep the track within the
  // outer radius.
  const double arcRadius = outer - trackWidth / 2.0;
  const QRectF arcRect(centre.x() - arcRadius, centre.y() - arcRadius, 2 * arcRadius, 2 * arcRadius);

  const int lo = minimum(), hi = maximum();
  const double t = hi > lo ? static_cast<double>(value() - lo) / (hi - lo) : 0;
  double origin = 0;  // where the lit arc starts: the minimum, or zero for a range around it
  if (ControlRef control = ControlForWidget(this); control != nullptr && control->parameter) {
    const ControlParameter& p = *control->parameter;
    // For -20..20 the origin is 0.5, so the lit arc grows from the top to either side. A
    // logarithmic range has a positive minimum and so never contains zero.
    if (p.minValue < 0 && p.maxValue > 0 && p.curve == kTBValueCurveLinear) origin = Fraction(p, 0);
  }
  // The track runs clockwise from 225 degrees, lower left, over the top to -45 degrees, lower
  // right.
  constexpr double kStart = 225, kSweep = 270;  // degrees, counter-clockwise from three o'clock

  QPen pen(theme::Track(pal), trackWidth, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  // drawArc counts in sixteenths of a degree, and a negative span runs clockwise.
  painter.drawArc(arcRect, static_cast<int>(kStart * 16), static_cast<int>(-kSweep * 16));
  pen.setColor(isEnabled() ? theme::Accent(pal) : theme::Track(pal).darker(120));
  painter.setPen(pen);
  const double from = kStart - kSweep * origin, to = kStart - kSweep * t;
  // A shorter arc is left out, since its round caps would show as a dot even at the origin.
  if (std::fabs(to - from) > 0.5)
    painter.drawArc(arcRect, static_cast<int>(from * 16), static_cast<int>((to - from) * 16));

  const double body = arcRadius - trackWidth * 0.9;
  QRadialGradient shade(centre - QPointF(body * 0.3, body * 0.4), body * 1.4);
  shade.setColorAt(0, theme::Body(pal).lighter(108));
  shade.setColorAt(1, theme::Body(pal).darker(112));
  painter.setPen(QPen(pal.color(QPalette::Mid), 1.0));
  painter.setBrush(shade);
  painter.drawEllipse(centre, body, body);

  const double angle = to * M_PI / 180.0;
  // The sine is negated because screen y grows downward: at half range the angle is 90 degrees and
  // the pointer goes straight up.
  const QPointF direction(std::cos(angle), -std::sin(angle));
  painter.setPen(QPen(pal.color(QPalette::WindowText), std::max(1.5, body * 0.14), Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(centre + direction * body * 0.25, centre + direction * body * 0.85);

  if (hasFocus()) {
    painter.setPen(QPen(theme::Focus(pal), theme::kFocusWidth, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, outer + 1.5, outer + 1.5);
  }
}

void Knob::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractSlider::mousePressEvent(event);
  setFocus(Qt::MouseFocusReason);
  mDragging = true;
  mDragStartY = event->position().y();
  mDragStartValue = value();
  // Makes Qt emit sliderPressed, which MakeSliderBehaviour's connection turns into
  // kEventControlGestureBegan. The release must undo it, or the gesture never ends.
  setSliderDown(true);
  event->accept();
}

void Knob::mouseMoveEvent(QMouseEvent* event) {
  if (!mDragging) return;
  // Up turns it up; Shift turns it a tenth as far, from where it is when Shift goes down.
  const bool fine = event->modifiers() & Qt::ShiftModifier;
  const double pixels = kKnobDragPixels * (fine ? kFineFactor : 1);
  const double moved = mDragStartY - event->position().y();
  const double range = maximum() - minimum();
  // Measured from the stored starting point, not from the last event, so rounding doesn't add up.
  // With 1000 positions, 40 pixels up adds 40 * 1000 / 200 = 200.
  const int target = static_cast<int>(std::lround(mDragStartValue + moved * range / pixels));
  setSliderPosition(std::clamp(target, minimum(), maximum()));
  if (fine != mFine) {
    mFine = fine;
    mDragStartY = event->position().y();
    mDragStartValue = value();
  }
  event->accept();
}

void Knob::mouseReleaseEvent(QMouseEvent* event) {
  if (!mDragging) return QAbstractSlider::mouseReleaseEvent(event);
  mDragging = false;
  // Emits sliderReleased, which sends the kEventControlGestureEnded that closes the gesture begun
  // by the press.
  setSliderDown(false);
  event->accept();
}

// Connects a slider or knob to its control and returns the behaviour for the caller to own. The
// slider's range must be set beforehand, because the step sizes are worked out from it here.
std::unique_ptr<ControlBehaviour> MakeSliderBehaviour(ControlRef control, QAbstractSlider* slider,
                                                      ControlActionUPP action) {
  InstallAccessibleFactory();
  slider->setProperty(kSliderProperty, true);
  slider->setFocusPolicy(Qt::StrongFocus);
  const int range = slider->maximum() - slider->minimum();
  // A range of 1000 gives steps of 10 and pages of 100. A range of 7 would give 0 for both, so
  // each is held to at least 1.
  slider->setSingleStep(std::max(1, range / 100));
  slider->setPageStep(std::max(1, range / 10));
  // Harmless before a parameter is attached: the filter then finds no parameter control and passes
  // everything on.
  slider->installEventFilter(Editing());
  auto behaviour = std::make_unique<SliderBehaviour>(control, slider);
  SliderBehaviour* self = behaviour.get();
  // The lambdas hold raw pointers to the behaviour and the control, so these connections must not
  // outlive either. That is why each one is handed to TrackConnection.
  TrackConnection(control, QObject::connect(slider, &QAbstractSlider::valueChanged, slider,
                                            [self](int) { self->PositionChanged(); }));
  TrackConnection(control, QObject::connect(slider, &QAbstractSlider::sliderPressed, slider,
                                            [control] { SendControlEvent(control, kEventControlGestureBegan); }));
  TrackConnection(control, QObject::connect(slider, &QAbstractSlider::sliderReleased, slider,
                                            [control] { SendControlEvent(control, kEventControlGestureEnded); }));
  if (action != nullptr) {
    TrackConnection(control,
                    QObject::connect(slider, &QAbstractSlider::actionTriggered, slider, [control, action](int) {
                      // Exceptions from the callback must stop here, as Qt doesn't support
                      // throwing through its signal delivery.
                      try {
                        action(control, 129);  // the indicator part
                      } catch (...) {
                        tb::events::ReportCallbackException("A control action failed:");
                      }
                    }));
  }
  return behaviour;
}

namespace {

// The pair of proc and refCon identifies a registration, so one function can be registered several
// times with different data.
struct Builder {
  TBContextMenuBuilderProc proc;
  void* refCon;
};
std::vector<Builder>& Builders() {
  static std::vector<Builder> builders;
  return builders;
}

}  // namespace

// Returns null without a parameter; otherwise the caller owns the menu. The two built-in items
// appear only for knobs and sliders, followed by the builders' items in order of registration.
std::unique_ptr<QMenu> BuildContextMenu(ControlRef control) {
  if (!Live(control) || !control->parameter) return nullptr;
  auto menu = std::make_unique<QMenu>(control->widget);
  QPointer<QWidget> widget = control->widget;
  if (SliderOf(control) != nullptr) {
    QObject::connect(menu->addAction(QStringLiteral("Set Value…")), &QAction::triggered, menu.get(), [control, widget] {
      // The control may go while the menu is open, so the widget is checked before the control is
      // used.
      if (widget && ControlForWidget(widget) == control) OpenValueEntry(control);
    });
    QObject::connect(menu->addAction(QStringLiteral("Reset to Default")), &QAction::triggered, menu.get(),
                     [control, widget] {
                       if (widget && ControlForWidget(widget) == control) ResetToDefault(control);
                     });
  }
  // Iterates over a copy, so a builder may add or remove builders while it runs without
  // invalidating the loop.
  for (const Builder& builder : std::vector<Builder>(Builders())) {
    // A fresh context for each builder resets builderStarted. If a builder throws, the items it
    // has already added stay and the next builder still runs.
    TBContextMenu context{menu.get(), control, false};
    try {
      builder.proc(control, &context, builder.refCon);
    } catch (...) {
      tb::events::ReportCallbackException("A context menu builder failed:");
    }
  }
  return menu;
}

// Returns false when the control isn't a knob or slider, has no parameter or is in no window. The
// entry belongs to the window's root widget and deletes itself when finished, so nothing keeps the
// pointer.
bool OpenValueEntry(ControlRef control) {
  if (SliderOf(control) == nullptr || !control->parameter || control->window == nullptr) return false;
  QWidget* content = control->window->root->widget;
  new ValueEntry(control, content);
  return true;
}

}  // namespace tb::ui

using namespace tb::ui;

extern "C" {

OSStatus TBSetControlParameter(ControlRef control, const TBControlParameter* parameter) {
  // A struct smaller than this one is refused, as its later fields couldn't be read. The negated
  // comparison also turns away NaN bounds, while equal bounds are allowed.
  if (!Live(control) || parameter == nullptr || parameter->structSize < sizeof(TBControlParameter) ||
      !(parameter->maxValue >= parameter->minValue))
    return paramErr;
  auto p = std::make_unique<ControlParameter>();
  p->name = QString::fromUtf8(parameter->name != nullptr ? parameter->name : "");
  p->unit = parameter->unit != nullptr ? parameter->unit : "";
  p->minValue = parameter->minValue;
  p->maxValue = parameter->maxValue;
  p->defaultValue = std::clamp(parameter->defaultValue, parameter->minValue, parameter->maxValue);
  // A logarithmic curve needs a minimum above zero; otherwise the parameter quietly becomes linear
  // instead of being refused.
  p->curve = parameter->curve == kTBValueCurveLogarithmic && parameter->minValue > 0 ? kTBValueCurveLogarithmic
                                                                                     : kTBValueCurveLinear;
  p->id = parameter->parameterID;
  p->valueText = parameter->valueText;
  p->valueTextRefCon = parameter->valueTextRefCon;
  control->widget->setAccessibleName(p->name);
  control->parameter = std::move(p);
  // Taking the filter off first leaves it installed once, however often a parameter is set and
  // whether or not MakeSliderBehaviour installed it already.
  control->widget->removeEventFilter(Editing());
  control->widget->installEventFilter(Editing());
  // A pop-up's combo box is a child that receives the input and focus itself, so it needs the name
  // and the filter as well.
  if (auto* combo = control->widget->findChild<QComboBox*>()) {
    combo->setAccessibleName(control->parameter->name);
    combo->removeEventFilter(Editing());
    combo->installEventFilter(Editing());
  }
  // Must follow the assignment of control->parameter, which the conversion reads. The position is
  // kept and no event is sent; the default value isn't applied here.
  if (SliderBehaviour* slider = SliderOf(control)) slider->SetValue(slider->Value());  // the value from the position
  return noErr;
}

OSStatus TBSetControlParameterValue(ControlRef control, Float32 value) {
  SliderBehaviour* slider = SliderOf(control);
  // NaN is refused because clamping wouldn't remove it and it has no position to round to.
  // Infinities pass and end at the nearer bound.
  if (slider == nullptr || !control->parameter || std::isnan(value)) return paramErr;
  slider->ShowParameterValue(value);
  return noErr;
}

OSStatus TBGetControlParameterValue(ControlRef control, Float32* outValue) {
  SliderBehaviour* slider = SliderOf(control);
  if (slider == nullptr || !control->parameter || outValue == nullptr) return paramErr;
  *outValue = slider->ParameterValue();
  return noErr;
}

OSStatus TBGetControlParameterID(ControlRef control, UInt32* outID) {
  if (!Live(control) || outID == nullptr) return paramErr;
  // A live control without a parameter gets its own error, distinct from a bad argument.
  if (!control->parameter) return errUnknownControl;
  *outID = control->parameter->id;
  return noErr;
}

OSStatus SetControlData(ControlRef control, ControlPartCode, ResType tag, Size size, const void* data) {
  if (!Live(control) || data == nullptr || size < 0) return paramErr;
  return control->behaviour->SetData(tag, size, data);
}

OSStatus GetControlData(ControlRef control, ControlPartCode, ResType tag, Size bufferSize, void* outBuffer,
                        Size* outActualSize) {
  // A null buffer is accepted only together with a size of 0.
  if (!Live(control) || bufferSize < 0 || (outBuffer == nullptr && bufferSize > 0)) return paramErr;
  return control->behaviour->GetData(tag, bufferSize, outBuffer, outActualSize);
}

// Setting a parameter later replaces this name with the parameter's. A knob or slider that already
// has a parameter goes on reporting the parameter's name through ParameterAccessible.
OSStatus TBSetControlAccessibleName(ControlRef control, CFStringRef name) {
  if (!Live(control) || name == nullptr) return paramErr;
  control->widget->setAccessibleName(QString::fromStdString(TBStringToUtf8(name)));
  return noErr;
}

OSStatus TBAddContextMenuBuilder(TBContextMenuBuilderProc builder, void* refCon) {
  if (builder == nullptr) return paramErr;
  // Duplicates aren't filtered: the same pair registered twice runs twice, and each removal takes
  // away only the earliest match.
  Builders().push_back({builder, refCon});
  return noErr;
}

OSStatus TBRemoveContextMenuBuilder(TBContextMenuBuilderProc builder, void* refCon) {
  auto& builders = Builders();
  const auto found = std::find_if(builders.begin(), builders.end(),
                                  [&](const Builder& b) { return b.proc == builder && b.refCon == refCon; });
  if (found == builders.end()) return errUnknownControl;
  builders.erase(found);
  return noErr;
}

OSStatus TBAppendContextMenuItem(TBContextMenuRef menu, CFStringRef text, Boolean enabled, TBContextMenuItemProc proc,
                                 void* refCon) {
  if (menu == nullptr || menu->menu == nullptr || text == nullptr) return paramErr;
  // A separator comes only before a builder's first item and only when something stands above it.
  // A builder that adds nothing leaves no stray line, nor does the first group in an empty menu.
  if (!menu->builderStarted && !menu->menu->isEmpty()) menu->menu->addSeparator();
  menu->builderStarted = true;
  QAction* action = menu->menu->addAction(QString::fromStdString(TBStringToUtf8(text)));
  action->setEnabled(enabled != 0);
  // Copied out because the context struct is gone by the time the item is chosen.
  ControlRef control = menu->control;
  QPointer<QWidget> widget = control->widget;
  // An item without a proc is still shown but does nothing when chosen.
  if (proc != nullptr) {
    // Queued: the item's work runs once the menu has closed, if the control is still there.
    QObject::connect(action, &QAction::triggered, widget.data(), [control, widget, proc, refCon] {
      QMetaObject::invokeMethod(
          widget.data(),
          [control, widget, proc, refCon] {
            // Checked when the queued call runs, not when the item is clicked, since the control
            // may be disposed in between.
            if (!widget || ControlForWidget(widget) != control) return;
            try {
              proc(control, refCon);
            } catch (...) {
              tb::events::ReportCallbackException("A context menu item failed:");
            }
          },
          Qt::QueuedConnection);
    });
  }
  return noErr;
}

}  // extern "C"
