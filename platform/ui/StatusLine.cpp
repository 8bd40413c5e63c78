// The status line control, drawn with QPainter.
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStaticText>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/CoreObjects.h"
#include "toolbox/StatusLine.h"
#include "ui/ControlImpl.h"
#include "ui/WindowImpl.h"

namespace tb::ui {
namespace {

constexpr int kPreferredHeight = 24;
constexpr float kFloorDb = -60.0f;
constexpr float kFallDbPerSecond = 20.0f;
constexpr qint64 kActivityMs = 120;  // how long the MIDI light stays on after a message
// The bars follow every reading; the numbers (level, load) change at most this often, showing the
// highest value since, so that they can be read (and are not laid out anew 30 times a second).
constexpr qint64 kNumbersMs = 250;

float ToDb(float linear) { return linear > 0 ? 20.0f * std::log10(linear) : -std::numeric_limits<float>::infinity(); }

QString LoadText(float load) { return QStringLiteral("DSP %1 %").arg(std::lround(std::max(0.0f, load) * 100.0f)); }

QString CyclesText(quint64 n) { return QStringLiteral("Xruns %1").arg(n); }

QString RecordText(double seconds) {
  const auto whole = static_cast<long long>(seconds);
  return QStringLiteral("● REC %1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// A text laid out once and drawn again without shaping it anew, until it changes: the line is
// drawn up to 30 times a second while something sounds.
class CachedText {
 public:
  void Draw(QPainter& p, int x, int height, const QString& text) {
    if (text != mStatic.text() || mFont != p.font()) {
      mFont = p.font();
      mStatic.setText(text);
      mStatic.setTextFormat(Qt::PlainText);
      mStatic.prepare(QTransform(), mFont);
    }
    p.drawStaticText(QPointF(x, (height - mStatic.size().height()) / 2.0), mStatic);
  }

 private:
  QStaticText mStatic;
  QFont mFont;
};

}  // namespace

class StatusLineWidget : public QWidget {
 public:
  StatusLineWidget() {
    setAttribute(Qt::WA_OpaquePaintEvent);
    mClock.start();
    setToolTip(
        QStringLiteral("MIDI: messages reaching the instrument. Meter: the output's peak in dBFS; "
                       "the red light stays on after a clip until clicked. DSP: the audio cycle's "
                       "work against its time. Xruns: cycles late or skipped."));
    mShown[0] = mShown[1] = -std::numeric_limits<float>::infinity();
  }

  void Take(const StatusLineValues& v) {
    const qint64 now = mClock.elapsed();
    const float seconds = static_cast<float>(now - mLastTake) / 1000.0f;
    mLastTake = now;
    // What changed, part by part: only those parts are drawn again.
    bool light = false;  // the MIDI light
    bool bars = false;   // the meter's bars, when a bar's end moved by a pixel
    bool level = false;  // the clip light and the level
    for (int c = 0; c < 2; ++c) {
      // Peaks show at once and fall back slowly, so that a short one can be read.
      const float fallen = mShown[c] - kFallDbPerSecond * seconds;
      const float shown =
          v.silent ? -std::numeric_limits<float>::infinity() : std::max(ToDb(std::fabs(v.peak[c])), fallen);
      const int before = Filled(mShown[c]);
      mShown[c] = shown < kFloorDb - 1 ? -std::numeric_limits<float>::infinity() : shown;
      if (Filled(mShown[c]) != before) bars = true;
      if (v.clipped[c] && !v.silent && !mClip) mClip = level = true;
    }
    const bool midiLit = v.midiActivity || now - mMidiAt < kActivityMs;
    if (v.midiActivity) mMidiAt = now;
    if (midiLit != mMidiLit) mMidiLit = midiLit, light = true;
    // The numbers: the loudest peak and the highest load since they last changed.
    mLevelHigh = std::max({mLevelHigh, mShown[0], mShown[1]});
    mLoadHigh = std::max(mLoadHigh, v.dspLoad);
    if (v.silent) {
      if (mLevelText != QStringLiteral("silent")) mLevelText = QStringLiteral("silent"), level = true;
      mLevelHigh = -std::numeric_limits<float>::infinity();
    }
    if (now - mNumbersAt >= kNumbersMs) {
      mNumbersAt = now;
      const QString text = v.silent ? QStringLiteral("silent")
                           : std::isfinite(mLevelHigh) && mLevelHigh >= kFloorDb
                               ? QStringLiteral("%1 dB").arg(static_cast<double>(mLevelHigh), 0, 'f', 1)
                               : QStringLiteral("-inf dB");
      if (text != mLevelText) mLevelText = text, level = true;
      mLoadText = LoadText(mLoadHigh);
      mLevelHigh = -std::numeric_limits<float>::infinity();
      mLoadHigh = 0;
    }
    const QString texts[4] = {mLoadText, CyclesText(v.lateOrSkipped),
                              v.notice != nullptr ? TBStringToQString(v.notice)
                                                  : (v.device != nullptr ? TBStringToQString(v.device) : QString()),
                              v.recordedSeconds >= 0 ? RecordText(v.recordedSeconds) : QString()};
    bool right = false;  // the load, the late cycles, the device or notice, the recording time
    for (int i = 0; i < 4; ++i)
      if (texts[i] != mTexts[i]) mTexts[i] = texts[i], right = true;
    const bool notice = v.notice != nullptr;
    const bool late = v.lateOrSkipped > 0;
    if (notice != mNotice || late != mLate) mNotice = notice, mLate = late, right = true;
    // The meter moves up to 30 times a second while something sounds: only what changed is drawn again.
    QRegion dirty;
    if (light) dirty += LightPart();
    if (bars) dirty += MeterArea();
    if (level) dirty += LevelPart();
    if (right) dirty += QRect(kLeftPartWidth, 0, width() - kLeftPartWidth, height());
    if (!dirty.isEmpty()) update(dirty);
  }

  float Decibels(int channel) const { return mShown[channel]; }
  bool clip() const { return mClip; }
  void ResetClip() {
    if (mClip) mClip = false, update(LevelPart());
  }
  QString Text() const {
    QStringList parts;
    for (const QString& t : mTexts)
      if (!t.isEmpty()) parts << t;
    return parts.join(QStringLiteral("  "));
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (MeterArea().adjusted(0, 0, 18, 0).contains(event->position().toPoint())) ResetClip();
  }

  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor back(0x26, 0x28, 0x2c), text(0xc8, 0xcb, 0xd0), dim(0x70, 0x74, 0x7a);
    p.fillRect(rect(), back);
    p.setPen(QColor(0x3c, 0x3f, 0x45));
    p.drawLine(0, 0, width(), 0);
    QFont small = font();
    small.setPixelSize(11);
    p.setFont(small);
    const int mid = height() / 2;
    const QRect dirty = event->rect();
    int x = 8;

    // MIDI activity.
    if (dirty.intersects(LightPart())) {
      p.setPen(Qt::NoPen);
      p.setBrush(mMidiLit ? QColor(0x5c, 0xe0, 0x6a) : QColor(0x3a, 0x4a, 0x3c));
      p.drawEllipse(QPointF(x + 4, mid + 0.5), 4, 4);
      p.setPen(text);
      mMidiLabel.Draw(p, x + 12, height(), QStringLiteral("MIDI"));
    }
    if (dirty.intersects(MeterArea())) PaintMeter(p);
    const QRect meter = MeterArea();
    x = meter.right() + 5;
    if (dirty.intersects(LevelPart())) {
      p.setPen(Qt::NoPen);
      p.setBrush(mClip ? QColor(0xf0, 0x40, 0x30) : QColor(0x4a, 0x30, 0x2e));
      p.drawRoundedRect(QRectF(x, mid - 5, 8, 10), 2, 2);
      p.setPen(text);
      mLevel.Draw(p, x + 14, height(), mLevelText);
    }
    x += 14 + 60;
    if (!dirty.intersects(QRect(kLeftPartWidth, 0, width(), height()))) return;
    PaintRight(p, x, dim);
  }

 private:
  // Meter: two bars, -60 to 0 dBFS, green to amber to red, ticks every 12 dB.
  void PaintMeter(QPainter& p) {
    const QRect meter = MeterArea();
    p.fillRect(meter, QColor(0x18, 0x19, 0x1c));
    for (int c = 0; c < 2; ++c) {
      const QRect bar(meter.left() + 1, meter.top() + 1 + c * (meter.height() / 2), meter.width() - 2,
                      meter.height() / 2 - 1);
      const int filled = Filled(mShown[c]);
      QLinearGradient g(bar.topLeft(), bar.topRight());
      g.setColorAt(0, QColor(0x3c, 0xb8, 0x5a));
      g.setColorAt(0.78, QColor(0x9c, 0xd0, 0x3e));  // -12 dB
      g.setColorAt(0.92, QColor(0xf0, 0xb4, 0x30));  // -5 dB
      g.setColorAt(1, QColor(0xf0, 0x40, 0x30));
      p.fillRect(QRect(bar.left(), bar.top(), filled, bar.height()), g);
    }
    p.setPen(QColor(0x48, 0x4b, 0x52));
    for (int db = -48; db < 0; db += 12) {
      const int tx = meter.left() + static_cast<int>((db - kFloorDb) / -kFloorDb * meter.width());
      p.drawLine(tx, meter.top(), tx, meter.bottom());
    }
  }

  // Load and late cycles, then the device or notice, and the recording time at the right.
  void PaintRight(QPainter& p, int x, const QColor& dim) {
    mCached[0].Draw(p, x, height(), mTexts[0]);
    x += 66;
    p.setPen(mLate ? QColor(0xf0, 0xb4, 0x30) : dim);
    const int cyclesWidth = p.fontMetrics().horizontalAdvance(mTexts[1]) + 12;
    mCached[1].Draw(p, x, height(), mTexts[1]);
    x += cyclesWidth;
    int right = width() - 8;
    if (!mTexts[3].isEmpty()) {
      const int w = p.fontMetrics().horizontalAdvance(mTexts[3]) + 4;
      p.setPen(QColor(0xf0, 0x50, 0x40));
      mCached[3].Draw(p, right - w + 4, height(), mTexts[3]);
      right -= w + 10;
    }
    p.setPen(mNotice ? QColor(0xf0, 0xb4, 0x30) : dim);
    // Right-aligned, shortened with an ellipsis where the line is too narrow.
    const int room = std::max(0, right - x);
    if (mTexts[2] != mInfoFor || room != mInfoRoom) {
      mInfoFor = mTexts[2];
      mInfoRoom = room;
      mInfo = p.fontMetrics().elidedText(mTexts[2], Qt::ElideRight, room);
      mInfoWidth = p.fontMetrics().horizontalAdvance(mInfo);
    }
    mCached[2].Draw(p, right - mInfoWidth, height(), mInfo);
  }

  QRect MeterArea() const { return QRect(58, height() / 2 - 6, 120, 12); }
  // How many pixels of a bar a level fills.
  static int Filled(float db) {
    if (!std::isfinite(db)) return 0;
    return static_cast<int>((std::clamp(db, kFloorDb, 0.0f) - kFloorDb) / -kFloorDb * (120 - 2));
  }
  QRect LightPart() const { return QRect(0, 0, 58, height()); }
  QRect LevelPart() const { return QRect(58 + 120, 0, kLeftPartWidth - 58 - 120, height()); }
  // The MIDI light, the meter, the clip light and the level text (see paintEvent).
  static constexpr int kLeftPartWidth = 58 + 120 + 5 + 14 + 60;

  QElapsedTimer mClock;
  qint64 mLastTake = 0;
  qint64 mMidiAt = -100000;
  float mShown[2];
  bool mClip = false;
  bool mMidiLit = false;
  bool mNotice = false;
  bool mLate = false;
  QString mTexts[4];
  qint64 mNumbersAt = -100000;
  float mLevelHigh = -std::numeric_limits<float>::infinity();
  float mLoadHigh = 0;
  QString mLevelText = QStringLiteral("-inf dB"), mLoadText = LoadText(0);
  CachedText mMidiLabel, mLevel, mCached[4];
  QString mInfoFor, mInfo;  // the device or notice, and as it fits
  int mInfoRoom = -1, mInfoWidth = 0;
};

namespace {

StatusLineWidget* LineOf(ControlRef control) {
  if (control == nullptr || control->disposed || control->kind != kControlKindStatusLine) return nullptr;
  return static_cast<StatusLineWidget*>(control->widget);
}

}  // namespace
}  // namespace tb::ui

using namespace tb::ui;

extern "C" {

OSStatus CreateStatusLineControl(WindowRef window, const Rect* bounds, ControlRef* outControl) {
  if (window == nullptr || window->disposed || bounds == nullptr || outControl == nullptr) return paramErr;
  *outControl = AdoptControl(window, bounds, new StatusLineWidget, kControlKindStatusLine);
  return noErr;
}

OSStatus SetStatusLineValues(ControlRef control, const StatusLineValues* values) {
  StatusLineWidget* line = LineOf(control);
  if (line == nullptr || values == nullptr) return paramErr;
  line->Take(*values);
  return noErr;
}

Boolean StatusLineClipHeld(ControlRef control) {
  StatusLineWidget* line = LineOf(control);
  return line != nullptr && line->clip();
}

OSStatus ResetStatusLineClip(ControlRef control) {
  StatusLineWidget* line = LineOf(control);
  if (line == nullptr) return paramErr;
  line->ResetClip();
  return noErr;
}

Float32 StatusLineMeterDecibels(ControlRef control, UInt32 channel) {
  StatusLineWidget* line = LineOf(control);
  if (line == nullptr || channel > 1) return -std::numeric_limits<float>::infinity();
  return line->Decibels(static_cast<int>(channel));
}

CFStringRef CopyStatusLineText(ControlRef control) {
  StatusLineWidget* line = LineOf(control);
  return line != nullptr ? TBStringCreateWithQString(line->Text()) : nullptr;
}

SInt16 StatusLinePreferredHeight(void) { return kPreferredHeight; }

}  // extern "C"
