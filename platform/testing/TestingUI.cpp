// Test hooks: the user's actions and what the user sees.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QWindow>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QAccessibleValueInterface>
#include <cmath>

#include <vector>

#include "core/CoreObjects.h"
#include "events/EventTarget.h"
#include "process/BeepCount.h"
#include "toolbox/testing/TestingUI.h"
#include "process/Application.h"
#include "testing/AnsweredFileDialogs.h"
#include "ui/ControlImpl.h"
#include "ui/MenuImpl.h"
#include "ui/ParameterControl.h"
#include "ui/WindowFrame.h"
#include "ui/WindowImpl.h"

// Qt's own hook for delivering a key press through the shortcut map, as a real key press
// does (exported by QtGui for its test library).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text = QString(), bool autorep = false, ushort count = 1);

namespace {

// Acts on windows, menus and controls as a user would and reads back what they show, through the
// Qt widgets behind the toolbox's handles. An action sends a synthetic event or calls the widget's
// own slot, so its direct handlers run before the hook returns; work they queue may wait for
// TBProcessEvents. Window and control hooks check for null and disposed handles before they touch
// a widget. Menu items and menu bar positions count from 1, context menu items from 0. Strings are
// handed out as new references that the caller releases.
bool LiveWindow(WindowRef window) { return window != nullptr && !window->disposed; }
bool LiveControl(ControlRef control) { return control != nullptr && !control->disposed; }

// A negative child asks for the object's own name; otherwise child is a position counted from 0.
// An object or child without an accessible interface gives an empty string.
QString AccessibleName(QObject* object, int child) {
  QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(object);
  if (interface == nullptr) return {};
  if (child < 0) return interface->text(QAccessible::Name);
  QAccessibleInterface* item = interface->child(child);
  return item != nullptr ? item->text(QAccessible::Name) : QString();
}

}  // namespace

extern "C" {

unsigned TBBeepCount(void) { return tb::process::BeepCount(); }

OSStatus TBChooseMenuItem(MenuRef menu, MenuItemIndex item) {
  if (menu == nullptr || item < 1 || item > menu->items.size()) return paramErr;
  const TBMenuItem& entry = menu->items[item - 1];
  // Both the entry's own flag and the action's state must allow the choice. The separator test
  // comes first, so a separator's action is not looked at.
  if (entry.separator || !entry.enabled || !entry.action->isEnabled()) return paramErr;
  entry.action->trigger();
  return noErr;
}

OSStatus TBPressKeys(WindowRef window, const char* keySequence) {
  if (!LiveWindow(window) || keySequence == nullptr) return paramErr;
  // One string may hold several key combinations: "Ctrl+K, Ctrl+S" parses to two, which are
  // pressed one after the other.
  const QKeySequence sequence = QKeySequence::fromString(QString::fromUtf8(keySequence), QKeySequence::PortableText);
  if (sequence.isEmpty()) return paramErr;
  // A user types into the window in front: make it the active one first.
  if (!window->frame->isActiveWindow()) {
    window->frame->activateWindow();
    // Activation may arrive as an event from the window system, so events are pumped for up to 50
    // rounds of about 5 ms, some 250 ms in all. If the window is still not active, the keys are
    // sent anyway.
    for (int i = 0; i < 50 && !window->frame->isActiveWindow(); ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // With no focused widget the frame itself gets the keys. The target is chosen once for the whole
  // sequence.
  QWidget* target = window->frame->focusWidget() != nullptr ? window->frame->focusWidget() : window->frame;
  for (int i = 0; i < sequence.count(); ++i) {
    const QKeyCombination combination = sequence[i];
    const int key = combination.key();
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    // The shortcut map sees the key first, as with a real key press; only a key it does not
    // take goes on to the focused widget.
    if (qt_sendShortcutOverrideEvent(target, 0, key, modifiers)) continue;
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(target, &release);
  }
  return noErr;
}

OSStatus TBClickCloseBox(WindowRef window) {
  if (!LiveWindow(window) || !window->closeBox) return paramErr;
  // close() asks the window through its close event, and its answer is not passed on: noErr means
  // the request was made, not that the window has gone.
  window->frame->close();
  return noErr;
}

// The loop body comes before the time check, so even 0 milliseconds makes one full pass.
void TBProcessEvents(int milliseconds) {
  tb::process::EnsureApplication();
  QElapsedTimer clock;
  clock.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents alone does not carry out deleteLater() requests made at this loop level, so
    // they are sent explicitly; otherwise widgets would linger between test steps.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tb::events::FlushDeferredFrees();
  } while (clock.elapsed() < milliseconds);
}

OSStatus TBGrabWindow(WindowRef window, const char* pngPath) {
  if (!LiveWindow(window) || pngPath == nullptr) return paramErr;
  // Pending layout and update events are handled first, so that the picture shows the window's
  // current state.
  QCoreApplication::processEvents();
  const QPixmap pixmap = window->frame->grab();
  if (pixmap.isNull()) return ioErr;
  return pixmap.save(QString::fromUtf8(pngPath), "PNG") ? noErr : ioErr;
}

OSStatus TBGrabMenu(MenuRef menu, const char* pngPath) {
  if (menu == nullptr || pngPath == nullptr) return paramErr;
  // A menu that has not been popped up may have neither its style nor its size yet, and both must
  // be settled before it is drawn.
  menu->qmenu->ensurePolished();
  menu->qmenu->adjustSize();
  const QPixmap pixmap = menu->qmenu->grab();
  if (pixmap.isNull()) return ioErr;
  return pixmap.save(QString::fromUtf8(pngPath), "PNG") ? noErr : ioErr;
}

OSStatus TBCopyShownMenuItemText(MenuRef menu, MenuItemIndex item, CFStringRef* outText) {
  if (menu == nullptr || item < 1 || item > menu->items.size() || outText == nullptr) return paramErr;
  // The accessible child is found by the action's position in the Qt menu, not by the item number.
  // An item whose action is not in that menu gives paramErr.
  const int index = static_cast<int>(menu->qmenu->actions().indexOf(menu->items[item - 1].action));
  if (index < 0) return paramErr;
  *outText = TBStringCreateWithQString(AccessibleName(menu->qmenu, index));
  return noErr;
}

OSStatus TBCopyShownMenuTitle(WindowRef window, UInt16 menuIndex, CFStringRef* outText) {
  if (!LiveWindow(window) || window->menuBar == nullptr || outText == nullptr) return paramErr;
  // The range check also makes menuIndex - 1 a valid child position: menu 1 is child 0. It must
  // not reach -1, which AccessibleName takes to mean the bar itself.
  if (menuIndex < 1 || menuIndex > window->menuBar->actions().size()) return paramErr;
  *outText = TBStringCreateWithQString(AccessibleName(window->menuBar, menuIndex - 1));
  return noErr;
}

OSStatus TBCopyMenuItemShortcut(MenuRef menu, MenuItemIndex item, CFStringRef* outText) {
  // An item without a shortcut still succeeds and gives an empty string. Portable text keeps the
  // result independent of language and platform.
  if (menu == nullptr || item < 1 || item > menu->items.size() || outText == nullptr) return paramErr;
  *outText = TBStringCreateWithQString(menu->items[item - 1].action->shortcut().toString(QKeySequence::PortableText));
  return noErr;
}

Boolean TBIsMenuBarMenuShown(WindowRef window, UInt16 menuIndex) {
  if (!LiveWindow(window) || window->menuBar == nullptr) return false;
  QMenuBar* bar = window->menuBar;
  if (menuIndex < 1 || menuIndex > bar->actions().size()) return false;
  // A menu that does not fit is moved behind the bar's extension button and gets no place.
  const QRect place = bar->actionGeometry(bar->actions().at(menuIndex - 1));
  // QRect::right() is the last pixel inside, hence the strict comparison: in a bar 200 wide, a
  // title at x 150 and 50 wide ends at 199 and counts as shown. A bar wider than its frame is cut
  // off, so none of its menus count.
  return !place.isEmpty() && place.right() < bar->width() && bar->width() <= window->frame->width();
}

UInt16 TBCountMenuBarMenus(WindowRef window) {
  if (!LiveWindow(window) || window->menuBar == nullptr) return 0;
  return static_cast<UInt16>(window->menuBar->actions().size());
}

int TBMenuBarHeight(WindowRef window) { return LiveWindow(window) ? window->frame->MenuBarHeight() : 0; }

void TBGetWindowFrameSize(WindowRef window, int* width, int* height) {
  // A default QSize is -1 by -1, so a null or disposed window reports -1 for both sides, which no
  // real window has.
  QSize size = LiveWindow(window) ? window->frame->size() : QSize();
  if (width != nullptr) *width = size.width();
  if (height != nullptr) *height = size.height();
}

void TBMinimizeWindowAsUser(WindowRef window, Boolean minimized) {
  if (!LiveWindow(window)) return;
  if (minimized)
    window->frame->showMinimized();
  else
    window->frame->showNormal();
}

void TBGetContentSize(WindowRef window, int* width, int* height) {
  // This measures the root control's widget, not the frame around it. A dead window again gives -1
  // by -1.
  QSize size = LiveWindow(window) ? window->root->widget->size() : QSize();
  if (width != nullptr) *width = size.width();
  if (height != nullptr) *height = size.height();
}

// The widget type decides what value means: a slider position, off or on for a button, or an item
// number from 1 for a popup. A widget that is none of these gives paramErr.
OSStatus TBSetControlValueAsUser(ControlRef control, SInt32 value) {
  if (!LiveControl(control)) return paramErr;
  if (auto* slider = qobject_cast<QAbstractSlider*>(control->widget)) {
    // The slider clamps the value to its range and signals a change only if the position differs
    // from the current one.
    slider->setValue(value);
    return noErr;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(control->widget)) {
    // A click toggles, so it is made only when the state differs: value 1 on a checked box does
    // nothing. A button that cannot be checked is left alone and still returns noErr.
    if (button->isCheckable() && button->isChecked() != (value != 0)) button->click();
    return noErr;
  }
  // The combo box is looked for among the widget's descendants, because the control's own widget
  // may only wrap it.
  if (auto* combo = control->widget->findChild<QComboBox*>()) {
    if (value < 1 || value > combo->count()) return paramErr;
    combo->setCurrentIndex(value - 1);
    // Qt emits activated() only for a choice made by the user, not for setCurrentIndex, so it is
    // emitted here for handlers that listen to it. Item 3 becomes index 2 in both calls.
    emit combo->activated(value - 1);
    return noErr;
  }
  return paramErr;
}

OSStatus TBClickControl(ControlRef control) {
  if (!LiveControl(control)) return paramErr;
  auto* button = qobject_cast<QAbstractButton*>(control->widget);
  if (button == nullptr) return paramErr;
  // Qt ignores click() on a disabled button, so noErr does not prove that an action ran.
  button->click();
  return noErr;
}

OSStatus TBDragControl(ControlRef control, float fromX, float fromY, float toX, float toY, Boolean fine) {
  if (!LiveControl(control)) return paramErr;
  QWidget* widget = control->widget;
  // The Shift key stands for fine adjustment and is held from press to release.
  const Qt::KeyboardModifiers modifiers = fine ? Qt::ShiftModifier : Qt::NoModifier;
  auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, modifiers);
    QCoreApplication::sendEvent(widget, &event);
  };
  // Both points are in the widget's own coordinates and may lie outside it, as when a real drag
  // leaves the control while the button is down.
  const QPointF from(fromX, fromY), to(toX, toY);
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  constexpr int kSteps = 8;
  // Starting at 1 avoids a move that goes nowhere, and the last step lands exactly on the end
  // point: from 0 to 80 the moves are at 10, 20 and so on to 80. Small steps suit controls that
  // follow the change between moves.
  for (int i = 1; i <= kSteps; ++i)
    send(QEvent::MouseMove, from + (to - from) * (static_cast<double>(i) / kSteps), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::NoButton);
  return noErr;
}

OSStatus TBDoubleClickControl(ControlRef control) {
  if (!LiveControl(control)) return paramErr;
  QWidget* widget = control->widget;
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  // The second press arrives as MouseButtonDblClick, in the order Qt uses, so the control also
  // sees the ordinary first click.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
  }
  return noErr;
}

OSStatus TBScrollControl(ControlRef control, int notches, Boolean fine) {
  if (!LiveControl(control)) return paramErr;
  QWidget* widget = control->widget;
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  // Qt measures wheel turns in eighths of a degree, and a usual notch is 15 degrees, or 120: two
  // notches give 240, and negative notches turn the other way. The pixel delta stays empty, as
  // with a plain mouse wheel.
  QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                    fine ? Qt::ShiftModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(widget, &event);
  return noErr;
}

OSStatus TBTypeText(WindowRef window, const char* utf8) {
  if (!LiveWindow(window) || utf8 == nullptr) return paramErr;
  for (const QChar c : QString::fromUtf8(utf8)) {
    // Focus is looked up again for each character, because a handler may move it while text is
    // being typed.
    QWidget* target = window->frame->focusWidget() != nullptr ? window->frame->focusWidget() : window->frame;
    // The key code is 0 and only the text is filled in, which is enough for text fields. The
    // shortcut map is not asked, so typed letters cannot set off a shortcut; TBPressKeys and
    // TBKeyAsUser are for that.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(target, &release);
  }
  return noErr;
}

OSStatus TBFocusControl(ControlRef control) {
  if (!LiveControl(control)) return paramErr;
  // setFocus is a request: a widget that is disabled or in an inactive window does not get the
  // focus at once, and noErr is returned all the same. TBFocusedControl tells where the focus is.
  control->widget->setFocus(Qt::OtherFocusReason);
  return noErr;
}

ControlRef TBFocusedControl(WindowRef window) {
  if (!LiveWindow(window)) return nullptr;
  // The focus may sit on an inner widget that is no control itself, so the search climbs the
  // parents until one belongs to a control.
  for (QWidget* w = window->frame->focusWidget(); w != nullptr; w = w->parentWidget())
    if (ControlRef control = tb::ui::ControlForWidget(w)) return control;
  return nullptr;
}

OSStatus TBCopyControlAccessibleName(ControlRef control, CFStringRef* outName) {
  if (!LiveControl(control) || outName == nullptr) return paramErr;
  *outName = TBStringCreateWithQString(AccessibleName(control->widget, -1));
  return noErr;
}

// Either output may be null when the caller wants only the other one.
OSStatus TBCopyControlAccessibleValue(ControlRef control, CFStringRef* outText, double* outNumber) {
  if (!LiveControl(control)) return paramErr;
  QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(control->widget);
  if (interface == nullptr) return paramErr;
  if (outText != nullptr) *outText = TBStringCreateWithQString(interface->text(QAccessible::Value));
  if (outNumber != nullptr) {
    // Only widgets with a numeric value have this interface. Without it, or without a valid value,
    // the number is NaN, which cannot be mistaken for a real 0.
    QAccessibleValueInterface* value = interface->valueInterface();
    *outNumber = value != nullptr && value->currentValue().isValid() ? value->currentValue().toDouble() : NAN;
  }
  return noErr;
}

OSStatus TBCopyControlAccessibleDescription(ControlRef control, CFStringRef* outText) {
  if (!LiveControl(control) || outText == nullptr) return paramErr;
  QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(control->widget);
  if (interface == nullptr) return paramErr;
  *outText = TBStringCreateWithQString(interface->text(QAccessible::Description));
  return noErr;
}

OSStatus TBCopyContextMenuItems(ControlRef control, CFArrayRef* outTexts) {
  if (!LiveControl(control) || outTexts == nullptr) return paramErr;
  // The menu is built anew for this call and never shown. A control without one yields an empty
  // array, not an error.
  std::unique_ptr<QMenu> menu = tb::ui::BuildContextMenu(control);
  CFMutableArrayRef texts = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  if (menu != nullptr) {
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      CFStringRef text = TBStringCreateWithQString(action->text());
      CFArrayAppendValue(texts, text);
      // The array retains what is appended, so the reference from the create call is dropped here;
      // otherwise each text would leak.
      CFRelease(text);
    }
  }
  *outTexts = texts;
  return noErr;
}

// The index matches the array from TBCopyContextMenuItems as long as the menu's content has not
// changed: each call builds its own menu.
OSStatus TBChooseContextMenuItem(ControlRef control, UInt32 index) {
  if (!LiveControl(control)) return paramErr;
  std::unique_ptr<QMenu> menu = tb::ui::BuildContextMenu(control);
  if (menu == nullptr) return paramErr;
  UInt32 seen = 0;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    // Separators were skipped before the count went up: with Cut, a separator and Paste, index 1
    // is Paste.
    if (seen++ != index) continue;
    // Disabled items keep their place in the count but cannot be chosen.
    if (!action->isEnabled()) return paramErr;
    action->trigger();
    QCoreApplication::processEvents();  // the item's queued work
    return noErr;
  }
  return paramErr;
}

UInt32 TBCountEventLoopTimers(void) { return static_cast<UInt32>(tb::events::LiveTimerCount()); }

OSStatus TBCopyShownControlText(ControlRef control, CFStringRef* outText) {
  if (!LiveControl(control) || outText == nullptr) return paramErr;
  QString text;
  // A label gives its text as set. Buttons and group boxes go through the accessible name, where
  // Qt leaves out the ampersand that marks a mnemonic in the raw title. A popup gives its current
  // item.
  if (auto* label = qobject_cast<QLabel*>(control->widget))
    text = label->text();
  else if (qobject_cast<QAbstractButton*>(control->widget) != nullptr ||
           qobject_cast<QGroupBox*>(control->widget) != nullptr)
    text = AccessibleName(control->widget, -1);
  else if (auto* combo = control->widget->findChild<QComboBox*>())
    text = combo->currentText();
  else
    return paramErr;
  *outText = TBStringCreateWithQString(text);
  return noErr;
}

OSStatus TBCopyControlFontFamily(ControlRef control, CFStringRef* outFamily) {
  if (!LiveControl(control) || outFamily == nullptr) return paramErr;
  *outFamily = TBStringCreateWithQString(QFontInfo(control->widget->font()).family());
  return noErr;
}

Boolean TBHasRealDisplay(void) { return tb::process::HasRealDisplay(); }

UInt32 TBCountLiveWindows(void) { return static_cast<UInt32>(tb::ui::LiveWindows().size()); }

// The answer has to be set before the code under test opens the dialog. The paths are copied into
// strings, so the caller's array may go away after the call.
void TBAnswerNextOpenFilesDialog(const char* const* paths, UInt32 count) {
  std::vector<std::string> answer;
  for (UInt32 i = 0; i < count; ++i) answer.emplace_back(paths[i]);
  tb::testing::AnsweredFileDialogs::Get().AnswerNextOpen(std::move(answer));
}

// Sends one half of a keystroke, so a test can hold a key down or repeat it. A key held down needs
// a second call with down false.
OSStatus TBKeyAsUser(WindowRef window, const char* keyName, Boolean down, Boolean autoRepeat) {
  if (!LiveWindow(window) || keyName == nullptr) return paramErr;
  const QKeySequence sequence = QKeySequence::fromString(QString::fromUtf8(keyName), QKeySequence::PortableText);
  // Exactly one combination is accepted: a press or release of several keys at once would be
  // ambiguous.
  if (sequence.count() != 1) return paramErr;
  if (!window->frame->isActiveWindow()) {
    window->frame->activateWindow();
    for (int i = 0; i < 50 && !window->frame->isActiveWindow(); ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QWidget* target = window->frame->focusWidget() != nullptr ? window->frame->focusWidget() : window->frame;
  const int key = sequence[0].key();
  const Qt::KeyboardModifiers modifiers = sequence[0].keyboardModifiers();
  // Qt key codes below 0x80 match ASCII, with letters in upper case: "A" is 0x41 and gives the
  // text "a". Combinations with modifiers and special keys above that range carry no text.
  const QString text = modifiers == Qt::NoModifier && key < 0x80 ? QString(QChar(key)).toLower() : QString();
  // Only a press is offered to the shortcut map. If a shortcut takes it, the focused widget does
  // not see the press; a release goes straight to the widget.
  if (down && qt_sendShortcutOverrideEvent(target, 0, key, modifiers, text, autoRepeat != 0)) return noErr;
  QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, key, modifiers, text, autoRepeat != 0);
  QCoreApplication::sendEvent(target, &event);
  return noErr;
}

OSStatus TBMouseAsUser(WindowRef window, SInt16 x, SInt16 y, int action) {
  // Kept between calls so that moves and the release reach the widget that got the press, as Qt
  // does while a button is held. QPointer turns null if that widget is destroyed in between. There
  // is one such slot for all windows.
  static QPointer<QWidget> pressed;
  if (!LiveWindow(window) || action < 0 || action > 2) return paramErr;
  QWidget* content = window->root->widget;
  const QPoint at(x, y);
  // A press always looks for the widget under the point; a move or release does so only when no
  // pressed widget is left. childAt returns null where no child lies, and then the content widget
  // is the target.
  QWidget* target = action == 0 || pressed.isNull() ? content->childAt(at) : pressed.data();
  if (target == nullptr) target = content;
  if (action == 0) pressed = target;
  // x and y are relative to the content widget, while the event needs them relative to its target,
  // which may be nested deeper.
  const QPointF local = target->mapFrom(content, at);
  const QPointF global = content->mapToGlobal(at);
  const QEvent::Type type = action == 0   ? QEvent::MouseButtonPress
                            : action == 1 ? QEvent::MouseMove
                                          : QEvent::MouseButtonRelease;
  const Qt::MouseButtons buttons = action == 2 ? Qt::NoButton : Qt::LeftButton;
  // In a move no button changed, so the button is none while the held set still has the left one.
  // A release is the reverse: left changed, none held.
  QMouseEvent event(type, local, global, action == 1 ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
  if (action == 2) pressed = nullptr;
  return noErr;
}

// Searches depth first, a control before its children, so the first match wins if an ID occurs
// twice. The ID counts only when the query succeeds, so a control without one does not match
// parameter 0. A control without a container is not tested itself, but its children are.
static ControlRef FindWithParameter(ControlRef control, UInt32 parameterID) {
  UInt32 id = 0;
  if (control->container != nullptr && TBGetControlParameterID(control, &id) == noErr && id == parameterID)
    return control;
  for (ControlRef child : control->children)
    if (ControlRef match = FindWithParameter(child, parameterID)) return match;
  return nullptr;
}

OSStatus TBFindControlWithParameterID(WindowRef window, UInt32 parameterID, ControlRef* outControl) {
  if (!LiveWindow(window) || outControl == nullptr) return paramErr;
  *outControl = FindWithParameter(window->root, parameterID);
  // When nothing matches, outControl has already been set to null, so the caller does not keep an
  // old handle.
  return *outControl != nullptr ? noErr : errUnknownControl;
}

CFStringRef TBCopyLastOpenFilesDialogFilter(void) {
  return TBStringCreateWithUtf8(tb::testing::AnsweredFileDialogs::Get().lastOpenFilter());
}

CFStringRef TBCopyLastOpenFilesDialogFolder(void) {
  return TBStringCreateWithUtf8(tb::testing::AnsweredFileDialogs::Get().lastOpenFolder());
}

void TBAnswerNextSaveFileDialog(const char* path) {
  tb::testing::AnsweredFileDialogs::Get().AnswerNextSave(path != nullptr ? path : "");
}

CFStringRef TBCopyLastSaveFileDialogSuggestion(void) {
  return TBStringCreateWithUtf8(tb::testing::AnsweredFileDialogs::Get().lastSaveSuggestion());
}

}  // extern "C"
