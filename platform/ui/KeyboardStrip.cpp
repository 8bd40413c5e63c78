// The keyboard strip control: a piano keyboard drawn with QPainter, played with the mouse and
// the computer keyboard, lit from outside.
#include <cmath>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <array>
#include <map>

#include "toolbox/KeyboardStrip.h"
#include "ui/ControlImpl.h"
#include "ui/WindowImpl.h"

namespace tb::ui {
namespace {

// Shows a range of octaves starting at a C and reports played notes through a callback, where
// velocity 0 means the note ends. Mouse events come to the widget itself, while typed keys come
// through an event filter on the whole application, so the strip plays without having the focus.
// Both ways go through Play, and the strip remembers what each has sounding so that ReleaseAll can
// end it. Playing lights nothing by itself: the lit keys are set from outside. The C functions
// reach the widget through StripOf, and the behaviour's Detach ends held notes before it clears
// the callbacks.
constexpr int kPreferredHeight = 84;
constexpr int kButtonWidth = 20;
constexpr int kTopMargin = 4;
constexpr int kIdealWhiteWidth = 18;
constexpr int kMinOctaves = 5;
constexpr int kDefaultLowest = 36;      // C2: five octaves up to C7, A4 in the middle
constexpr int kDefaultTypingNote = 60;  // C4: 'h' plays A4 (440 Hz)

// Expects a note of 0 or more; the remainder is the semitone above C, so 61 gives 1, a black key.
constexpr bool IsBlack(int note) {
  const int n = note % 12;
  return n == 1 || n == 3 || n == 6 || n == 8 || n == 10;
}

// Whites below a note in its octave (0..6), and where a black key sits between two whites.
constexpr std::array<int, 12> kWhiteIndex = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};

// The two-row piano layout of the computer keyboard, semitones above the typing octave's C.
int TypedOffset(int key) {
  switch (key) {
    case Qt::Key_A:
      return 0;
    case Qt::Key_W:
      return 1;
    case Qt::Key_S:
      return 2;
    case Qt::Key_E:
      return 3;
    case Qt::Key_D:
      return 4;
    case Qt::Key_F:
      return 5;
    case Qt::Key_T:
      return 6;
    case Qt::Key_G:
      return 7;
    case Qt::Key_Y:
      return 8;
    case Qt::Key_H:
      return 9;
    case Qt::Key_U:
      return 10;
    case Qt::Key_J:
      return 11;
    case Qt::Key_K:
      return 12;
    case Qt::Key_O:
      return 13;
    case Qt::Key_L:
      return 14;
    case Qt::Key_P:
      return 15;
    case Qt::Key_Semicolon:
      return 16;
    case Qt::Key_Apostrophe:
      return 17;
    default:
      return -1;
  }
}

// While one of these has the focus, letters belong to its text and must not play notes. A combo
// box counts only when it can be edited, and no focus at all counts as no text field.
bool IsTextField(QWidget* widget) {
  if (widget == nullptr) return false;
  if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
      qobject_cast<QAbstractSpinBox*>(widget))
    return true;
  auto* combo = qobject_cast<QComboBox*>(widget);
  return combo != nullptr && combo->isEditable();
}

// Each word holds 64 notes: note 69 is bit 5 of word 1. The note must be in 0..127.
bool Lit(const KeyboardNotes& notes, int note) { return (notes.words[note / 64] >> (note % 64)) & 1u; }

}  // namespace

// The view (lowest) and the typing octave (typingNote) are separate, and both stay on a C. The
// public fields are set by the C functions below. held and sustained only choose colours, while
// mMouseNote and mTyped record what this strip has started and still has to end.
class KeyboardStripWidget : public QWidget {
 public:
  KeyboardStripWidget() {
    setMouseTracking(false);
    // Qt does not clear the background for an opaque widget, so paintEvent has to cover the whole
    // rectangle; its first fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A click on a key leaves the focus where it was.
    setFocusPolicy(Qt::NoFocus);
    // The filter sees events for objects all over the application, so eventFilter has to sort out
    // those that concern this strip.
    qApp->installEventFilter(this);
  }
  ~KeyboardStripWidget() override { qApp->removeEventFilter(this); }

  ControlRef control = nullptr;
  KeyboardStripNoteProc proc = nullptr;
  void* refCon = nullptr;
  KeyboardStripTypingProc typingProc = nullptr;
  void* typingRefCon = nullptr;
  KeyboardNotes held{{0, 0}};
  KeyboardNotes sustained{{0, 0}};
  int lowest = kDefaultLowest;
  int typingNote = kDefaultTypingNote;
  int typingVelocity = kKeyboardStripDefaultVelocity;

  // Octaves shown: at least five, more when the strip is wide; the keys fill its width.
  int Octaves() const {
    const int area = std::max(0, width() - 2 * kButtonWidth);
    // An octave takes 7 * 18 = 126 pixels: a strip 900 wide has 860 for keys and shows 6 octaves.
    // Below five octaves' worth the keys get narrower instead.
    return std::clamp(area / (7 * kIdealWhiteWidth), kMinOctaves, 10);
  }
  int WhiteCount() const { return Octaves() * 7 + 1; }  // and the C on top
  int Highest() const { return std::min(127, lowest + 12 * Octaves()); }
  // Rounds down to a C, then goes down by octaves until the top C fits within 127. With five
  // octaves shown, 96 becomes 60, because 60 + 60 = 120 fits and 72 + 60 = 132 does not. Callers
  // may pass a note below 0, as the left button does; it ends at 0.
  void SetLowest(int note) {
    note = std::clamp(note - note % 12, 0, 120);
    while (note > 0 && note + 12 * Octaves() > 127) note -= 12;
    if (note == lowest) return;
    lowest = note;
    update();
  }
  int WhiteAt(int note) const {  // index of note's white (or the white left of a black key)
    // With 36 lowest, A4 (69) gives (5 - 3) * 7 + 5 = 19, the twentieth white key.
    return ((note / 12) - (lowest / 12)) * 7 + kWhiteIndex[note % 12];
  }
  QRectF KeyArea() const { return QRectF(kButtonWidth, kTopMargin, width() - 2 * kButtonWidth, height() - kTopMargin); }
  double WhiteWidth() const { return KeyArea().width() / WhiteCount(); }
  double BlackHeight() const { return (height() - kTopMargin) * 0.62; }
  QRectF KeyRect(int note) const {
    const double w = WhiteWidth();
    const double x = KeyArea().left() + WhiteAt(note) * w;
    if (!IsBlack(note)) return QRectF(x, kTopMargin, w, height() - kTopMargin);
    const double bw = w * 0.62;
    // A black key is centred on the right edge of the white key to its left, which is the one
    // WhiteAt gives for it.
    return QRectF(x + w - bw / 2, kTopMargin, bw, BlackHeight());
  }
  int NoteAt(QPointF p) const {
    if (!KeyArea().contains(p)) return -1;
    // Black keys are tried first because they lie over the whites; a point on a black key is
    // inside a white key's rectangle too.
    for (int note = lowest; note <= Highest(); ++note)
      if (IsBlack(note) && KeyRect(note).contains(p)) return note;
    for (int note = lowest; note <= Highest(); ++note)
      if (!IsBlack(note) && KeyRect(note).contains(p)) return note;
    return -1;
  }
  // Soft where the key is struck far from the player, loud at its front edge.
  int VelocityAt(int note, QPointF p) const {
    const QRectF key = KeyRect(note);
    // The distance is measured along the key's own length, so a black key covers the full range as
    // well. Halfway down gives 1 + 0.5 * 126 = 64.
    const double along = std::clamp((p.y() - key.top()) / std::max(1.0, key.height()), 0.0, 1.0);
    // The result must not be 0, which would end the note instead of starting it.
    return std::clamp(static_cast<int>(std::lround(1 + along * 126)), 1, 127);
  }

  // Every note goes out here, starts and ends alike. A note out of range, such as the -1 for "no
  // key", is dropped, and without a callback nothing happens.
  void Play(int note, int velocity) {
    if (note < 0 || note > 127) return;
    if (proc != nullptr) proc(control, static_cast<UInt8>(note), static_cast<UInt8>(velocity), refCon);
  }

  // Ends the mouse's note and each typed one, then forgets them, so a later button or key release
  // does not end them a second time.
  void ReleaseAll() {
    if (mMouseNote >= 0) Play(mMouseNote, 0);
    mMouseNote = -1;
    for (const auto& [key, note] : mTyped) Play(note, 0);
    mTyped.clear();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor frame(0x2b, 0x2d, 0x31);
    p.fillRect(rect(), frame);
    const QColor heldColour(0xf0, 0x8c, 0x28), sustainedColour(0xf5, 0xc4, 0x8e);
    const int top = Highest();
    QFont small = font();
    // The labels grow with the strip but stay at 8 pixels or more; a height of 84 gives 9.
    small.setPixelSize(std::max(8, height() / 9));
    p.setFont(small);
    // White keys are painted in a first pass and black ones in a second, so that the blacks lie on
    // top.
    for (int note = lowest; note <= top; ++note) {
      if (IsBlack(note)) continue;
      QRectF key = KeyRect(note).adjusted(0.5, 0, -0.5, -1);
      QLinearGradient shade(key.topLeft(), key.bottomLeft());
      // A note that is both held and sustained shows the held colour.
      QColor face(0xfa, 0xfa, 0xf7);
      if (Lit(held, note))
        face = heldColour;
      else if (Lit(sustained, note))
        face = sustainedColour;
      shade.setColorAt(0, face.darker(112));
      shade.setColorAt(0.15, face);
      shade.setColorAt(1, face.darker(104));
      QPainterPath path;
      path.addRoundedRect(key, 2, 2);
      p.fillPath(path, shade);
      p.setPen(QColor(0x90, 0x90, 0x90));
      p.drawPath(path);
      // Only the Cs are labelled: 60 / 12 - 1 = 4 gives C4.
      if (note % 12 == 0) {
        p.setPen(QColor(0x70, 0x70, 0x70));
        p.drawText(key.adjusted(0, 0, 0, -3), Qt::AlignHCenter | Qt::AlignBottom,
                   QStringLiteral("C%1").arg(note / 12 - 1));
      }
    }
    for (int note = lowest; note <= top; ++note) {
      if (!IsBlack(note)) continue;
      QRectF key = KeyRect(note);
      QColor face(0x22, 0x22, 0x24);
      if (Lit(held, note))
        face = heldColour.darker(115);
      else if (Lit(sustained, note))
        face = sustainedColour.darker(120);
      QLinearGradient shade(key.topLeft(), key.bottomLeft());
      shade.setColorAt(0, face);
      shade.setColorAt(0.85, face.lighter(140));
      shade.setColorAt(1, face.darker(130));
      QPainterPath path;
      path.addRoundedRect(key, 1.5, 1.5);
      p.fillPath(path, shade);
    }
    // The typing octave: a line over the keys the home row plays.
    const int typedTop = std::min(top, typingNote + 17);
    if (typingNote >= lowest && typingNote <= top) {
      const double left = KeyRect(typingNote).left();
      const double right = KeyRect(typedTop).right();
      p.fillRect(QRectF(left + 1, 0, right - left - 2, kTopMargin - 1), QColor(0x4a, 0x9b, 0xe0));
    }
    PaintButton(p, QRectF(0, 0, kButtonWidth, height()), false, lowest > 0);
    PaintButton(p, QRectF(width() - kButtonWidth, 0, kButtonWidth, height()), true, top < 127);
  }

  void resizeEvent(QResizeEvent*) override { SetLowest(lowest); }  // more octaves may not fit above

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPointF at = event->position();
    // The end buttons move the view by an octave and play nothing; SetLowest keeps the result in
    // range.
    if (at.x() < kButtonWidth) return SetLowest(lowest - 12);
    if (at.x() >= width() - kButtonWidth) return SetLowest(lowest + 12);
    const int note = NoteAt(at);
    if (note < 0) return;
    // The note is remembered before it sounds, so that a drag, a release or ReleaseAll knows which
    // one to end.
    mMouseNote = note;
    Play(note, VelocityAt(note, at));
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // A drag that leaves the keys sets mMouseNote to -1, so this test then ignores further moves:
    // coming back onto the keys plays nothing until the next press.
    if (mMouseNote < 0 || !(event->buttons() & Qt::LeftButton)) return;
    const QPointF at = event->position();
    const int note = NoteAt(at);
    if (note == mMouseNote) return;
    // Sliding to another key ends the old note before the new one starts, so the mouse holds one
    // note at most.
    Play(mMouseNote, 0);
    mMouseNote = note;
    if (note >= 0) Play(note, VelocityAt(note, at));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || mMouseNote < 0) return;
    Play(mMouseNote, 0);
    mMouseNote = -1;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowDeactivate && watched == window()) {
      ReleaseAll();  // keys released while another window has the keyboard would hang
      return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only keys going to a widget in the strip's own window count, and only while the strip is
    // visible.
    if (widget == nullptr || widget->window() != window() || !isVisible()) return false;
    if (IsTextField(QApplication::focusWidget())) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl, Alt and Meta combinations are left for shortcuts; Shift does not stop a key from
    // playing.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    // A true result takes the event away, so a key the strip uses does not reach the focused
    // widget too.
    return type == QEvent::KeyPress ? KeyDown(key) : KeyUp(key);
  }

 private:
  bool KeyDown(QKeyEvent* key) {
    const int code = key->key();
    const int offset = TypedOffset(code);
    const bool ours = offset >= 0 || code == Qt::Key_Z || code == Qt::Key_X || code == Qt::Key_C || code == Qt::Key_V;
    if (!ours) return false;
    // Repeats are swallowed, so a key held down neither strikes its note again nor goes on
    // stepping the octave or velocity.
    if (key->isAutoRepeat()) return true;
    switch (code) {
      case Qt::Key_Z:
        // Steps of 12 keep the typing note on a C, within 0..120.
        typingNote = std::max(0, typingNote - 12);
        break;
      case Qt::Key_X:
        typingNote = std::min(120, typingNote + 12);
        break;
      case Qt::Key_C:
        // The lowest velocity is 1, since 0 would end notes; from 15 the next step down gives 1.
        typingVelocity = std::max(1, typingVelocity - 20);
        break;
      case Qt::Key_V:
        typingVelocity = std::min(127, typingVelocity + 20);
        break;
      default: {
        if (mTyped.count(code)) return true;
        const int note = typingNote + offset;
        // In the top octave some keys run past the range: 120 + 9 = 129 plays nothing, but the key
        // is still taken.
        if (note > 127) return true;
        mTyped[code] = note;
        Play(note, typingVelocity);
        return true;
      }
    }
    // The typed range stays in sight.
    if (typingNote < lowest)
      SetLowest(typingNote);
    else if (typingNote + 17 > Highest())
      SetLowest(lowest + 12 * ((typingNote + 17 - Highest() + 11) / 12));
    // SetLowest repaints only when the view moves, and the line over the typed keys may have moved
    // without it.
    update();
    if (typingProc != nullptr)
      typingProc(control, static_cast<UInt8>(typingNote), static_cast<UInt8>(typingVelocity), typingRefCon);
    return true;
  }
  bool KeyUp(QKeyEvent* key) {
    const int code = key->key();
    if (TypedOffset(code) < 0) return code == Qt::Key_Z || code == Qt::Key_X || code == Qt::Key_C || code == Qt::Key_V;
    if (key->isAutoRepeat()) return true;
    auto found = mTyped.find(code);
    // The note may have been ended already by ReleaseAll, or never started because it was above
    // 127.
    if (found == mTyped.end()) return true;
    Play(found->second, 0);  // the note it started, even after an octave change
    mTyped.erase(found);
    return true;
  }

  void PaintButton(QPainter& p, const QRectF& area, bool up, bool enabled) {
    p.fillRect(area, QColor(0x3a, 0x3d, 0x42));
    const QPointF c = area.center();
    QPolygonF arrow;
    if (up)
      arrow << QPointF(c.x() - 4, c.y() - 6) << QPointF(c.x() + 4, c.y()) << QPointF(c.x() - 4, c.y() + 6);
    else
      arrow << QPointF(c.x() + 4, c.y() - 6) << QPointF(c.x() - 4, c.y()) << QPointF(c.x() + 4, c.y() + 6);
    p.setPen(Qt::NoPen);
    p.setBrush(enabled ? QColor(0xd8, 0xd8, 0xd8) : QColor(0x6a, 0x6a, 0x6a));
    p.drawPolygon(arrow);
  }

  int mMouseNote = -1;
  std::map<int, int> mTyped;  // key held -> the note it plays
};

namespace {

// The kind is checked before the cast, as only a control of this kind has a KeyboardStripWidget
// behind it. Callers treat null as a bad control.
KeyboardStripWidget* StripOf(ControlRef control) {
  if (control == nullptr || control->disposed || control->kind != kControlKindKeyboardStrip) return nullptr;
  return static_cast<KeyboardStripWidget*>(control->widget);
}

class StripBehaviour : public ControlBehaviour {
 public:
  explicit StripBehaviour(KeyboardStripWidget* strip) : mStrip(strip) {}
  // Notes still held when the strip goes are released, and nothing is told after that.
  void Detach() override {
    // This has to come first: once proc is null, Play would drop the note ends and the notes would
    // go on sounding.
    mStrip->ReleaseAll();
    mStrip->proc = nullptr;
    mStrip->typingProc = nullptr;
  }

 private:
  KeyboardStripWidget* mStrip;
};

}  // namespace
}  // namespace tb::ui

using namespace tb::ui;

extern "C" {

OSStatus CreateKeyboardStripControl(WindowRef window, const Rect* bounds, ControlRef* outControl) {
  // All arguments are checked before the widget is made, so a refused call leaves nothing behind.
  if (window == nullptr || window->disposed || bounds == nullptr || outControl == nullptr) return paramErr;
  auto* strip = new KeyboardStripWidget;
  ControlRef control = AdoptControl(window, bounds, strip, kControlKindKeyboardStrip);
  // Play hands this reference to the callbacks, so it has to be set before a note can be played.
  strip->control = control;
  SetControlBehaviour(control, std::make_unique<StripBehaviour>(strip));
  *outControl = control;
  return noErr;
}

OSStatus SetKeyboardStripNoteProc(ControlRef control, KeyboardStripNoteProc proc, void* refCon) {
  KeyboardStripWidget* strip = StripOf(control);
  if (strip == nullptr) return paramErr;
  // A null proc silences the strip. If the proc changes while a note sounds, the end of that note
  // goes to the new one.
  strip->proc = proc;
  strip->refCon = refCon;
  return noErr;
}

OSStatus SetKeyboardStripTypingProc(ControlRef control, KeyboardStripTypingProc proc, void* refCon) {
  KeyboardStripWidget* strip = StripOf(control);
  if (strip == nullptr) return paramErr;
  strip->typingProc = proc;
  strip->typingRefCon = refCon;
  return noErr;
}

OSStatus SetKeyboardStripLitNotes(ControlRef control, const KeyboardNotes* held, const KeyboardNotes* sustained) {
  KeyboardStripWidget* strip = StripOf(control);
  if (strip == nullptr) return paramErr;
  const KeyboardNotes none{{0, 0}};
  // Null means no notes of that sort, so passing null twice turns all the lights off.
  const KeyboardNotes h = held != nullptr ? *held : none;
  const KeyboardNotes s = sustained != nullptr ? *sustained : none;
  const auto same = [](const KeyboardNotes& a, const KeyboardNotes& b) {
    return a.words[0] == b.words[0] && a.words[1] == b.words[1];
  };
  if (same(h, strip->held) && same(s, strip->sustained)) return noErr;  // no repaint for nothing
  strip->held = h;
  strip->sustained = s;
  strip->update();
  return noErr;
}

OSStatus GetKeyboardStripLitNotes(ControlRef control, KeyboardNotes* outHeld, KeyboardNotes* outSustained) {
  KeyboardStripWidget* strip = StripOf(control);
  if (strip == nullptr) return paramErr;
  if (outHeld != nullptr) *outHeld = strip->held;
  if (outSustained != nullptr) *outSustained = strip->sustained;
  return noErr;
}

OSStatus SetKeyboardStripLowestNote(ControlRef control, UInt8 note) {
  KeyboardStripWidget* strip = StripOf(control);
  if (strip == nullptr || note > 127) return paramErr;
  // The note is rounded down to its C and may go lower still to fit the top, so the lowest note
  // read back can differ from the one given.
  strip->SetLowest(note);
  return noErr;
}

UInt8 GetKeyboardStripLowestNote(ControlRef control) {
  KeyboardStripWidget* strip = StripOf(control);
  return strip != nullptr ? static_cast<UInt8>(strip->lowest) : 0;
}

UInt8 GetKeyboardStripTypingNote(ControlRef control) {
  KeyboardStripWidget* strip = StripOf(control);
  return strip != nullptr ? static_cast<UInt8>(strip->typingNote) : 0;
}

UInt8 GetKeyboardStripTypingVelocity(ControlRef control) {
  KeyboardStripWidget* strip = StripOf(control);
  return strip != nullptr ? static_cast<UInt8>(strip->typingVelocity) : 0;
}

OSStatus GetKeyboardStripKeyBounds(ControlRef control, UInt8 note, Rect* outBounds) {
  KeyboardStripWidget* strip = StripOf(control);
  // Notes outside the range shown have no key on the strip and are refused.
  if (strip == nullptr || outBounds == nullptr || note < strip->lowest || note > strip->Highest()) return paramErr;
  Rect own{};
  GetControlBounds(control, &own);
  const QRectF key = strip->KeyRect(note);
  outBounds->left = static_cast<SInt16>(std::lround(own.left + key.left()));
  outBounds->top = static_cast<SInt16>(std::lround(own.top + key.top()));
  // Right and bottom are cut to whole pixels instead of rounded, so for positive coordinates they
  // do not pass the key's edge.
  outBounds->right = static_cast<SInt16>(own.left + key.right());
  outBounds->bottom = static_cast<SInt16>(own.top + key.bottom());
  return noErr;
}

OSStatus ReleaseKeyboardStripNotes(ControlRef control) {
  KeyboardStripWidget* strip = StripOf(control);
  if (strip == nullptr) return paramErr;
  strip->ReleaseAll();
  return noErr;
}

SInt16 KeyboardStripPreferredHeight(void) { return kPreferredHeight; }

}  // extern "C"
