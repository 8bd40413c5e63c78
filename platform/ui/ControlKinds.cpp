// The built-in control kinds, each a Qt widget with a behaviour that keeps value and title in
// the widget, and sends value-field-changed when the user changes the value.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardItemModel>

#include "core/CoreObjects.h"
#include "events/EventTarget.h"
#include "toolbox/Controls.h"
#include "ui/ControlImpl.h"
#include "ui/MenuImpl.h"
#include "ui/ParameterControl.h"
#include "ui/WindowImpl.h"

namespace tb::ui {

// Qt reads '&' in button and group box titles as a mnemonic; doubled it shows as written.
QString LiteralButtonText(const QString& text) {
  // Works on a copy because replace edits in place: "Q&A" becomes "Q&&A", which Qt draws as "Q&A".
  QString literal = text;
  return literal.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

namespace {

QString Text(CFStringRef string) { return QString::fromStdString(TBStringToUtf8(string)); }

// Runs before a widget is created, so a refused call has nothing to free and leaves outControl
// untouched.
bool Usable(WindowRef window, const Rect* bounds, ControlRef* outControl) {
  return window != nullptr && !window->disposed && bounds != nullptr && outControl != nullptr;
}

// The label holds the only copy of the title; value and range stay in the base class's fields.
class LabelBehaviour : public ControlBehaviour {
 public:
  explicit LabelBehaviour(QLabel* label) : mLabel(label) {}
  QString Title() const override { return mLabel->text(); }
  void SetTitle(const QString& title) override { mLabel->setText(title); }

 private:
  QLabel* mLabel;
};

// Serves push buttons, which have no value, and check boxes, which hold 0 or 1. The title is kept
// as given because the button's own text has its ampersands doubled and would read back wrong.
class ButtonBehaviour : public ControlBehaviour {
 public:
  explicit ButtonBehaviour(QAbstractButton* button, bool hasValue) : mButton(button), mHasValue(hasValue) {
    mMaximum = hasValue ? 1 : 0;
  }
  SInt32 Value() const override { return mHasValue && mButton->isChecked() ? 1 : 0; }
  void SetValue(SInt32 value) override {
    if (!mHasValue) return;
    // Setting a value must send no event, so the button's signals are held back while its state
    // changes.
    QSignalBlocker blocker(mButton);
    // Any nonzero value checks the box, so setting 5 reads back as 1.
    mButton->setChecked(value != 0);
  }
  QString Title() const override { return mTitle; }
  void SetTitle(const QString& title) override {
    mTitle = title;
    mButton->setText(LiteralButtonText(title));
  }

 private:
  QAbstractButton* mButton;
  bool mHasValue;
};

class GroupBehaviour : public ControlBehaviour {
 public:
  explicit GroupBehaviour(QGroupBox* box) : mBox(box) {}
  QString Title() const override { return mTitle; }
  void SetTitle(const QString& title) override {
    mTitle = title;
    mBox->setTitle(LiteralButtonText(title));
  }

 private:
  QGroupBox* mBox;
};

// A check box that the user cannot toggle when auto-toggle is off: the program decides.
class ManualCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;
  bool autoToggle = true;

 protected:
  // Qt calls this on a click, before it emits clicked. Doing nothing keeps the state while the
  // signal still goes out.
  void nextCheckState() override {
    if (autoToggle) QCheckBox::nextCheckState();
  }
};

// Mirrors a menu in a combo box. Values are 1-based rows and separators count: in Open, separator,
// Quit, the value of Quit is 3. It takes over one reference to the menu, which the creating
// function retains and the destructor releases.
class PopupBehaviour : public ControlBehaviour {
 public:
  PopupBehaviour(QComboBox* combo, QLabel* label, MenuRef menu) : mCombo(combo), mLabel(label), mMenu(menu) {
    // Registered under this pointer, which Detach uses to take the observer away again.
    AddMenuObserver(menu, this, [this] { Fill(); });
    Fill();
  }
  ~PopupBehaviour() override { ReleaseMenu(mMenu); }
  // Done while the combo still exists, so that a later menu change cannot call Fill on a deleted
  // widget. The menu reference is kept until the destructor.
  void Detach() override { RemoveMenuObserver(mMenu, this); }
  // With nothing selected the index is -1, so the value is 0.
  SInt32 Value() const override { return mCombo->currentIndex() + 1; }
  void SetValue(SInt32 value) override {
    QSignalBlocker blocker(mCombo);
    // Values outside the rows clear the selection: with 4 rows, 4 selects row 3, while 0 and 5
    // both give -1.
    mCombo->setCurrentIndex(value >= 1 && value <= mCombo->count() ? value - 1 : -1);
  }
  SInt32 Minimum() const override { return 1; }
  SInt32 Maximum() const override { return mCombo->count(); }
  QString Title() const override { return mTitle; }
  void SetTitle(const QString& title) override {
    mTitle = title;
    if (mLabel != nullptr) {
      mLabel->setText(title);
      // An empty title hides the label, and the layout then gives its space to the combo.
      mLabel->setVisible(!title.isEmpty());
    }
  }

 private:
  void Fill() {
    // Clearing and adding rows moves the current index; blocking keeps listeners from seeing those
    // steps.
    QSignalBlocker blocker(mCombo);
    // Read before the clear, which loses it.
    const int current = mCombo->currentIndex();
    mCombo->clear();
    // Single rows can be disabled only through the standard item model; with another model they
    // would stay enabled.
    auto* model = qobject_cast<QStandardItemModel*>(mCombo->model());
    for (const TBMenuItem& item : mMenu->items) {
      if (item.separator) {
        // The separator takes a row of its own, which keeps combo rows in step with menu
        // positions.
        mCombo->insertSeparator(mCombo->count());
        continue;
      }
      mCombo->addItem(item.text);
      if (!item.enabled && model != nullptr) model->item(mCombo->count() - 1)->setEnabled(false);
    }
    // The selection is kept by position, not by text. With 3 rows, an old index of 2 stays, 4
    // falls back to 0, and -1 becomes 0; an empty menu leaves -1 as it is.
    mCombo->setCurrentIndex(current < mCombo->count() ? (current < 0 && mCombo->count() > 0 ? 0 : current) : 0);
  }

  QComboBox* mCombo;
  QLabel* mLabel;
  MenuRef mMenu;
};

}  // namespace

}  // namespace tb::ui

using namespace tb::ui;

extern "C" {

OSStatus CreateStaticTextControl(WindowRef window, const Rect* bounds, CFStringRef text,
                                 const ControlFontStyleRec* style, ControlRef* outControl) {
  if (!Usable(window, bounds, outControl)) return paramErr;
  auto* label = new QLabel;
  // Text that looks like markup is shown as written instead of being read as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setText(Text(text));
  ControlRef control = AdoptControl(window, bounds, label, kControlKindStaticText);
  SetControlBehaviour(control, std::make_unique<LabelBehaviour>(label));
  if (style != nullptr) SetControlFontStyle(control, style);
  *outControl = control;
  return noErr;
}

OSStatus CreateSliderControl(WindowRef window, const Rect* bounds, SInt32 value, SInt32 minimum, SInt32 maximum,
                             ControlSliderOrientation orientation, UInt16 numTickMarks, Boolean liveTracking,
                             ControlActionUPP actionProc, ControlRef* outControl) {
  if (!Usable(window, bounds, outControl) || maximum < minimum) return paramErr;
  auto* slider = new QSlider(orientation == kControlSliderVertical ? Qt::Vertical : Qt::Horizontal);
  // The range goes first because QSlider clamps a value to its current range, 0 to 99 by default:
  // setting 200 before a range of 0 to 300 would store 99.
  slider->setRange(minimum, maximum);
  slider->setValue(value);
  // Without tracking, a drag reports its value only when the slider is released.
  slider->setTracking(liveTracking != 0);
  // A single mark has no gap to measure and would divide by zero below.
  if (numTickMarks > 1) {
    slider->setTickPosition(QSlider::TicksBelow);
    // There is one gap fewer than marks: 0 to 100 with 11 marks gives an interval of 10. A small
    // range can round down to 0, which Qt takes as a request to choose the interval itself, hence
    // the minimum of 1.
    slider->setTickInterval(std::max<SInt32>(1, (maximum - minimum) / (numTickMarks - 1)));
  }
  ControlRef control = AdoptControl(window, bounds, slider, kControlKindSlider);
  SetControlBehaviour(control, MakeSliderBehaviour(control, slider, actionProc));
  *outControl = control;
  return noErr;
}

OSStatus CreateKnobControl(WindowRef window, const Rect* bounds, SInt32 value, SInt32 minimum, SInt32 maximum,
                           ControlRef* outControl) {
  if (!Usable(window, bounds, outControl) || maximum < minimum) return paramErr;
  auto* knob = new Knob;
  knob->setRange(minimum, maximum);
  knob->setValue(value);
  ControlRef control = AdoptControl(window, bounds, knob, kControlKindKnob);
  // This call takes no action procedure, so the shared slider behaviour gets null.
  SetControlBehaviour(control, MakeSliderBehaviour(control, knob, nullptr));
  *outControl = control;
  return noErr;
}

OSStatus CreatePushButtonControl(WindowRef window, const Rect* bounds, CFStringRef title, ControlRef* outControl) {
  if (!Usable(window, bounds, outControl)) return paramErr;
  auto* button = new QPushButton;
  ControlRef control = AdoptControl(window, bounds, button, kControlKindPushButton);
  auto behaviour = std::make_unique<ButtonBehaviour>(button, false);
  // Set before the move below, which leaves this pointer empty.
  behaviour->SetTitle(Text(title));
  SetControlBehaviour(control, std::move(behaviour));
  // The slot captures the raw control, so the connection is tracked and cut when the control is
  // disposed.
  TrackConnection(control, QObject::connect(button, &QPushButton::clicked, button,
                                            [control] { SendControlEvent(control, kEventControlValueFieldChanged); }));
  *outControl = control;
  return noErr;
}

OSStatus CreateCheckBoxControl(WindowRef window, const Rect* bounds, CFStringRef title, SInt32 initialValue,
                               Boolean autoToggle, ControlRef* outControl) {
  if (!Usable(window, bounds, outControl)) return paramErr;
  auto* box = new ManualCheckBox;
  box->autoToggle = autoToggle != 0;
  box->setChecked(initialValue != 0);
  ControlRef control = AdoptControl(window, bounds, box, kControlKindCheckBox);
  auto behaviour = std::make_unique<ButtonBehaviour>(box, true);
  behaviour->SetTitle(Text(title));
  SetControlBehaviour(control, std::move(behaviour));
  // Clicked is emitted for clicks, not for setChecked. With auto-toggle off the event still goes
  // out, with the value unchanged, and the program can then set it.
  TrackConnection(control, QObject::connect(box, &QCheckBox::clicked, box,
                                            [control] { SendControlEvent(control, kEventControlValueFieldChanged); }));
  *outControl = control;
  return noErr;
}

OSStatus CreatePopupButtonControl(WindowRef window, const Rect* bounds, CFStringRef title, MenuRef menu,
                                  ControlRef* outControl) {
  // A menu is required because the behaviour reads its items as soon as it is constructed.
  if (!Usable(window, bounds, outControl) || menu == nullptr) return paramErr;
  // The control's widget is this holder; the label and the combo sit inside it.
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  auto* combo = new QComboBox;
  // The width hint does not follow the longest item, so a long menu text cannot widen the control.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  layout->addWidget(label);
  layout->addWidget(combo, 1);
  holder->setFocusProxy(combo);  // focusing the control (Tab, a click on its label) focuses its menu
  ControlRef control = AdoptControl(window, bounds, holder, kControlKindPopupButton);
  // Pairs with the ReleaseMenu in the behaviour's destructor, so the menu outlives the control's
  // use of it.
  RetainMenu(menu);
  auto behaviour = std::make_unique<PopupBehaviour>(combo, label, menu);
  behaviour->SetTitle(Text(title));
  SetControlBehaviour(control, std::move(behaviour));
  // Activated reports only the user's choices, even when the same item is picked again;
  // currentIndexChanged would also report changes made by the program.
  TrackConnection(control, QObject::connect(combo, &QComboBox::activated, combo, [control](int) {
                    SendControlEvent(control, kEventControlValueFieldChanged);
                  }));
  *outControl = control;
  return noErr;
}

OSStatus CreateGroupBoxControl(WindowRef window, const Rect* bounds, CFStringRef title, Boolean primary,
                               ControlRef* outControl) {
  if (!Usable(window, bounds, outControl)) return paramErr;
  auto* box = new QGroupBox;
  // Only a primary box is drawn with its full frame.
  box->setFlat(primary == 0);
  ControlRef control = AdoptControl(window, bounds, box, kControlKindGroupBox);
  auto behaviour = std::make_unique<GroupBehaviour>(box);
  behaviour->SetTitle(Text(title));
  SetControlBehaviour(control, std::move(behaviour));
  *outControl = control;
  return noErr;
}

// The pane is a bare widget that keeps the default behaviour; the UInt32 argument is ignored.
OSStatus CreateUserPaneControl(WindowRef window, const Rect* bounds, UInt32, ControlRef* outControl) {
  if (!Usable(window, bounds, outControl)) return paramErr;
  *outControl = AdoptControl(window, bounds, new QWidget, kControlKindUserPane);
  return noErr;
}

}  // extern "C"
