// The envelope graph: an ADSR drawn from its four values, its points dragged to change them.
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "toolbox/ParameterControls.h"
#include "ui/ControlImpl.h"
#include "ui/PictureControl.h"
#include "ui/Theme.h"

namespace tb::ui {
namespace {

// Draws an envelope as a curve through four handles and lets the mouse drag them. The shape in
// mShape is the one source: At turns it into positions for painting and hit testing, and Drag
// turns a mouse position back into times and a level. Times run on a logarithmic scale between the
// shape's minimum and maximum. User changes are sent as control events, bracketed by gesture began
// and ended, whereas SetShape repaints without sending one.
enum class Point { None, Attack, Decay, Sustain, Release };

class EnvelopeGraph : public QWidget {
 public:
  explicit EnvelopeGraph(const TBEnvelopeShape& shape) : mShape(shape) {
    Describe();
    // Without tracking, Qt sends moves only while a button is held, and the hover highlight would
    // not work.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
  }

  TBEnvelopeShape shape() const { return mShape; }
  // Sends no event, so a client that sets the shape in answer to a change does not set off
  // another.
  void SetShape(const TBEnvelopeShape& shape) {
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): a change of any bit is a change to show
    if (std::memcmp(&shape, &mShape, sizeof shape) == 0) return;
    mShape = shape;
    Describe();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    theme::DrawScreen(painter, rect(), pal);
    const QRectF plot = Plot();
    painter.setPen(QPen(theme::Grid(pal), 1.0, Qt::DotLine));
    for (int i = 1; i < 4; ++i) {
      const double x = plot.left() + plot.width() * i / 4.0;
      painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    painter.drawLine(QPointF(plot.left(), Y(mShape.sustain)), QPointF(plot.right(), Y(mShape.sustain)));

    const QPointF a = At(Point::Attack), d = At(Point::Decay), s = At(Point::Sustain), r = At(Point::Release);
    QPainterPath curve(QPointF(plot.left(), plot.bottom()));
    // The attack rounds off towards its peak, the decay and release fall away exponentially.
    curve.quadTo(QPointF(plot.left() + (a.x() - plot.left()) * 0.45, plot.top()), a);
    Exponential(curve, a, d);
    curve.lineTo(s);
    Exponential(curve, s, r);
    // The curve ends on the baseline, so one line back to the bottom left closes the area under
    // it.
    QPainterPath fill = curve;
    fill.lineTo(plot.left(), plot.bottom());
    fill.closeSubpath();
    QColor shade = theme::Accent(pal);
    shade.setAlphaF(0.22f);
    painter.fillPath(fill, shade);
    painter.setPen(QPen(theme::Accent(pal), theme::kCurveWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(curve);

    for (Point p : {Point::Attack, Point::Decay, Point::Sustain, Point::Release}) {
      // While a handle is dragged it alone is lit, even if the pointer passes over another.
      const bool lit = p == mDragging || (mDragging == Point::None && p == mHover);
      painter.setPen(QPen(theme::Accent(pal), 1.5));
      painter.setBrush(lit ? theme::Accent(pal) : pal.color(QPalette::Base));
      painter.drawEllipse(At(p), lit ? 4.5 : 3.5, lit ? 4.5 : 3.5);
    }
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    mDragging = Nearest(event->position());
    // Remembers how far from the handle's centre the press landed. Pressing 3 pixels to the right
    // of it stores 3, which the moves subtract, so the handle does not jump to the pointer.
    mGrab = mDragging != Point::None ? event->position() - At(mDragging) : QPointF();
    if (mDragging != Point::None) Tell(kEventControlGestureBegan);
    update();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (mDragging == Point::None) {
      const Point hover = Nearest(event->position());
      if (hover != mHover) {
        mHover = hover;
        setCursor(hover == Point::None ? Qt::ArrowCursor : Qt::PointingHandCursor);
        update();
      }
      return;
    }
    Drag(mDragging, event->position() - mGrab);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Sent only if a handle was held, so an ended event answers a began event from the press.
    if (mDragging != Point::None) Tell(kEventControlGestureEnded);
    mDragging = Point::None;
    update();
  }
  void leaveEvent(QEvent*) override {
    mHover = Point::None;
    update();
  }

 private:
  // What a screen reader says of the graph: its four values.
  void Describe() {
    // Under a second the time is read in whole milliseconds: 0.25 gives 250 ms, while 1.5 gives
    // 1.50 s.
    const auto time = [](float seconds) {
      return seconds < 1 ? QStringLiteral("%1 ms").arg(seconds * 1000, 0, 'f', 0)
                         : QStringLiteral("%1 s").arg(seconds, 0, 'f', 2);
    };
    setAccessibleDescription(QStringLiteral("Attack %1, decay %2, sustain %3 %, release %4")
                                 .arg(time(mShape.attack), time(mShape.decay))
                                 .arg(mShape.sustain * 100, 0, 'f', 0)
                                 .arg(time(mShape.release)));
  }
  QRectF Plot() const {
    return QRectF(rect()).adjusted(kTBPictureInset, kTBPictureInset, -kTBPictureInset, -kTBPictureInset);
  }
  // The plot is split into four equal slots, one for each stage, so that even the longest times
  // fit its width.
  double Slot() const { return Plot().width() / 4.0; }
  // Places a time on a logarithmic scale from 0 to 1. With limits of 0.001 and 10 seconds, 0.1
  // seconds gives log 100 / log 10000 = 0.5.
  double Fraction(float seconds) const {
    // The floor keeps the logarithm away from zero, and holding the upper limit just above the
    // lower keeps the divisor from being zero. Seconds must use the same limits to stay the
    // inverse of Fraction.
    const double lo = std::max(1e-6f, mShape.minTime), hi = std::max<double>(lo * 1.0001, mShape.maxTime);
    return std::clamp(std::log(std::max<double>(seconds, lo) / lo) / std::log(hi / lo), 0.0, 1.0);
  }
  float Seconds(double fraction) const {
    const double lo = std::max(1e-6f, mShape.minTime), hi = std::max<double>(lo * 1.0001, mShape.maxTime);
    return static_cast<float>(lo * std::pow(hi / lo, std::clamp(fraction, 0.0, 1.0)));
  }
  double Y(float level) const {
    const QRectF plot = Plot();
    return plot.bottom() - std::clamp(level, 0.0f, 1.0f) * plot.height();
  }
  // Each handle is placed from the one before it. With slots of 100 pixels and fractions 0.5, 0.25
  // and 1 for attack, decay and release, the handles lie 50, 75, 175 and 275 pixels from the left.
  // Sustain has no time, so it takes a full slot.
  QPointF At(Point point) const {
    const QRectF plot = Plot();
    const double attackX = plot.left() + Slot() * Fraction(mShape.attack);
    const double decayX = attackX + Slot() * Fraction(mShape.decay);
    const double sustainX = decayX + Slot();
    switch (point) {
      case Point::Attack:
        return {attackX, plot.top()};
      case Point::Decay:
        return {decayX, Y(mShape.sustain)};
      case Point::Sustain:
        return {sustainX, Y(mShape.sustain)};
      case Point::Release:
        return {sustainX + Slot() * Fraction(mShape.release), plot.bottom()};
      case Point::None:
        break;
    }
    return {};
  }
  Point Nearest(const QPointF& at) const {
    Point best = Point::None;
    double bestDistance = 10;  // pixels: nearer than this grabs a point
    // The comparison is strict, so of handles lying on one spot the first in this order wins. With
    // decay at its minimum and sustain full, decay covers attack and is the one picked; it can
    // then be pulled away to the right.
    for (Point p : {Point::Release, Point::Sustain, Point::Decay, Point::Attack}) {
      const QPointF d = At(p) - at;
      const double distance = std::hypot(d.x(), d.y());
      if (distance < bestDistance) {
        bestDistance = distance;
        best = p;
      }
    }
    return best;
  }
  void Tell(UInt32 kind) {
    // No control is found once it has been disposed, and then nothing is sent.
    if (ControlRef control = ControlForWidget(this)) SendControlEvent(control, kind);
  }
  // Times are measured from the handle before, so moving attack shifts the later handles without
  // changing their times. Seconds clamps the fraction, which stops a handle at the end of its
  // slot.
  void Drag(Point point, const QPointF& to) {
    TBEnvelopeShape shape = mShape;
    const QRectF plot = Plot();
    const double level = std::clamp((plot.bottom() - to.y()) / plot.height(), 0.0, 1.0);
    switch (point) {
      case Point::Attack:
        shape.attack = Seconds((to.x() - plot.left()) / Slot());
        break;
      case Point::Decay:
        // Decay moves both ways: across for its time, up and down for the sustain level it falls
        // to.
        shape.decay = Seconds((to.x() - At(Point::Attack).x()) / Slot());
        shape.sustain = static_cast<float>(level);
        break;
      case Point::Sustain:
        shape.sustain = static_cast<float>(level);
        break;
      case Point::Release:
        shape.release = Seconds((to.x() - At(Point::Sustain).x()) / Slot());
        break;
      case Point::None:
        return;
    }
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): a change of any bit is a change to show
    if (std::memcmp(&shape, &mShape, sizeof shape) == 0) return;
    mShape = shape;
    Describe();
    update();
    // Sent last, so a handler that reads the shape gets the new one.
    Tell(kEventControlValueFieldChanged);
  }
  // A falling stretch from one point to the next, drawn as the exponential the envelope is.
  static void Exponential(QPainterPath& path, const QPointF& from, const QPointF& to) {
    constexpr int kSteps = 24;
    for (int i = 1; i <= kSteps; ++i) {
      const double u = static_cast<double>(i) / kSteps;
      // Dividing by the value at the end makes the fall reach exactly 1 there. Halfway across it
      // is about 0.90, so most of the drop comes early. The path must already stand at the
      // starting point, as the loop begins with the first step after it.
      const double fall = (1 - std::exp(-4.5 * u)) / (1 - std::exp(-4.5));
      path.lineTo(from.x() + (to.x() - from.x()) * u, from.y() + (to.y() - from.y()) * fall);
    }
  }

  TBEnvelopeShape mShape;
  Point mDragging = Point::None;
  Point mHover = Point::None;
  QPointF mGrab;
};

using EnvelopeBehaviour = PictureBehaviour<EnvelopeGraph, TBEnvelopeShape, kTBEnvelopeShapeTag, &EnvelopeGraph::shape,
                                           &EnvelopeGraph::SetShape>;

}  // namespace
}  // namespace tb::ui

extern "C" OSStatus TBCreateEnvelopeGraphControl(WindowRef window, const Rect* bounds, const TBEnvelopeShape* shape,
                                                 ControlRef* outControl) {
  using namespace tb::ui;
  return CreatePictureControl<EnvelopeBehaviour, EnvelopeGraph>(window, bounds, shape, kControlKindEnvelopeGraph,
                                                                outControl);
}
