// The one-line text field control kind.
#include <QLineEdit>

#include "core/CoreObjects.h"
#include "toolbox/Controls.h"
#include "ui/ControlImpl.h"
#include "ui/WindowImpl.h"

namespace tb::ui {
namespace {

// Makes a one-line field whose title is its text, read from and written to the line edit directly.
// The create call puts in the first text before connecting any signal, so that text sends no
// event. After that one connection reports typing and another reports text that becomes empty
// without being marked as modified, both as value-field-changed. SetTitle blocks signals, so text
// set by the program stays silent.
class EditTextBehaviour : public ControlBehaviour {
 public:
  explicit EditTextBehaviour(QLineEdit* edit) : mEdit(edit) {}
  QString Title() const override { return mEdit->text(); }
  void SetTitle(const QString& title) override {
    const QSignalBlocker blocker(mEdit);
    mEdit->setText(title);
  }
  OSStatus SetData(ResType tag, Size size, const void* data) override {
    if (tag != kControlEditTextPlaceholderTag) return errDataNotSupported;
    // data points to a string reference, not to characters, so the size must be exactly that of
    // the reference before it is read. A null reference clears the placeholder.
    if (size != sizeof(CFStringRef)) return paramErr;
    const CFStringRef text = *static_cast<const CFStringRef*>(data);
    mEdit->setPlaceholderText(text != nullptr ? QString::fromStdString(TBStringToUtf8(text)) : QString());
    return noErr;
  }

 private:
  QLineEdit* mEdit;
};

}  // namespace
}  // namespace tb::ui

extern "C" OSStatus CreateEditUnicodeTextControl(WindowRef window, const Rect* bounds, CFStringRef text,
                                                 Boolean isPassword, const ControlFontStyleRec* style,
                                                 ControlRef* outControl) {
  using namespace tb::ui;
  if (window == nullptr || window->disposed || bounds == nullptr || outControl == nullptr) return paramErr;
  auto* edit = new QLineEdit;
  edit->setClearButtonEnabled(true);
  // Changes only what is drawn; Title still returns the real text.
  if (isPassword) edit->setEchoMode(QLineEdit::Password);
  if (text != nullptr) edit->setText(QString::fromStdString(TBStringToUtf8(text)));
  ControlRef control = AdoptControl(window, bounds, edit, kControlKindEditText);
  SetControlBehaviour(control, std::make_unique<EditTextBehaviour>(edit));
  TrackConnection(control, QObject::connect(edit, &QLineEdit::textEdited, edit, [control](const QString&) {
                    SendControlEvent(control, kEventControlValueFieldChanged);
                  }));
  // The clear button changes the text without textEdited.
  TrackConnection(control, QObject::connect(edit, &QLineEdit::textChanged, edit, [control, edit](const QString& now) {
                    if (now.isEmpty() && !edit->isModified()) SendControlEvent(control, kEventControlValueFieldChanged);
                  }));
  // Size and face take effect here, but justification does not, since SetControlFontStyle applies
  // it to labels only.
  if (style != nullptr) SetControlFontStyle(control, style);
  *outControl = control;
  return noErr;
}
