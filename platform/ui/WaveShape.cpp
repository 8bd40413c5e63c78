// The wave shape: an oscillator's waveform (two cycles, with its pulse width), or an LFO's
// shape over two seconds at its rate, so that a faster LFO shows more cycles.
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "toolbox/ParameterControls.h"
#include "ui/ControlImpl.h"
#include "ui/PictureControl.h"
#include "ui/Theme.h"

namespace tb::ui {
namespace {

constexpr double kLfoSeconds = 2;
constexpr double kMostCycles = 40;  // beyond this the cycles would be narrower than the pen

// The wave at phase 0..1 of cycle number cycle, -1..1.
double WaveAt(const TBWaveShape& s, double phase, long cycle) {
  switch (s.wave) {
    case kTBWaveSine:
      return std::sin(2 * M_PI * phase);
    case kTBWaveTriangle:
      return phase < 0.25 ? 4 * phase : phase < 0.75 ? 2 - 4 * phase : 4 * phase - 4;
    case kTBWaveSaw:
      return 2 * phase - 1;
    case kTBWaveSawDown:
      return 1 - 2 * phase;
    case kTBWaveSquare:
      return phase < 0.5 ? 1 : -1;
    case kTBWavePulse:
      return phase < std::clamp(static_cast<double>(s.pulseWidth), 0.01, 0.99) ? 1 : -1;
    case kTBWaveSampleHold: {
      // A fixed random level for each cycle, the same at every redraw.
      uint32_t x = static_cast<uint32_t>(cycle) * 2654435761u + 0x9E3779B9u;
      x ^= x >> 15;
      x *= 0x2C1B3C6Du;
      x ^= x >> 12;
      return (x & 0xFFFF) / 32767.5 - 1;
    }
    default:
      return 0;
  }
}

class WaveShape : public QWidget {
 public:
  explicit WaveShape(const TBWaveShape& shape) : mShape(shape) {
    setFocusPolicy(Qt::NoFocus);
    Describe();
  }
  TBWaveShape shape() const { return mShape; }
  void SetShape(const TBWaveShape& shape) {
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
    const QRectF plot = QRectF(rect()).adjusted(kTBPictureInset, kTBPictureInset, -kTBPictureInset, -kTBPictureInset);
    painter.setPen(QPen(theme::Grid(pal), 1.0, Qt::DotLine));
    painter.drawLine(QPointF(plot.left(), plot.center().y()), QPointF(plot.right(), plot.center().y()));

    // A rate above zero marks an LFO: 3 Hz over two seconds gives 6 cycles, and from 20 Hz on the
    // count stays at 40.
    const double cycles = mShape.rate > 0 ? std::min(kMostCycles, mShape.rate * kLfoSeconds) : 2.0;
    // Four samples to a pixel put a jump within a quarter pixel of its place; the minimum serves
    // very narrow controls.
    const int steps = std::max(64, static_cast<int>(plot.width() * 4));
    QPainterPath path;
    double previous = 0;
    for (int i = 0; i <= steps; ++i) {
      const double u = static_cast<double>(i) / steps;
      const double position = u * cycles;
      // The whole part names the cycle, which sample and hold needs for its level, and the
      // remainder is the phase. With a whole number of cycles the last step lands on phase 0 of
      // the next one, so a square wave ends on a rising edge.
      const long cycle = static_cast<long>(std::floor(position));
      const double value = WaveAt(mShape, position - cycle, cycle);
      // y grows downwards, hence the minus: value 1 lies on the plot's top edge and -1 on its
      // bottom edge.
      const QPointF point(plot.left() + u * plot.width(), plot.center().y() - value * plot.height() / 2);
      if (i == 0) {
        path.moveTo(point);
      } else {
        // Jumps (square, saw, sample & hold) are drawn as upright edges.
        if (std::fabs(value - previous) > 0.5) path.lineTo(point.x(), path.currentPosition().y());
        path.lineTo(point);
      }
      previous = value;
    }
    painter.setPen(QPen(theme::Accent(pal), theme::kCurveWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
  }

 private:
  void Describe() {
    static const char* const kNames[] = {"Sine", "Triangle", "Saw", "Square", "Pulse", "Saw down", "Sample and hold"};
    // The names are indexed by the wave's number, so their order must follow the values of the
    // kTBWave constants. A number past the end reads "Silent", just as WaveAt's default draws a
    // flat line.
    QString text = QString::fromLatin1(mShape.wave < std::size(kNames) ? kNames[mShape.wave] : "Silent");
    if (mShape.wave == kTBWavePulse) text += QStringLiteral(", width %1 %").arg(mShape.pulseWidth * 100, 0, 'f', 0);
    if (mShape.rate > 0) text += QStringLiteral(" at %1 Hz").arg(mShape.rate, 0, 'f', 2);
    setAccessibleDescription(text);
  }

  TBWaveShape mShape;
};

using WaveBehaviour =
    PictureBehaviour<WaveShape, TBWaveShape, kTBWaveShapeTag, &WaveShape::shape, &WaveShape::SetShape>;

}  // namespace
}  // namespace tb::ui

extern "C" OSStatus TBCreateWaveShapeControl(WindowRef window, const Rect* bounds, const TBWaveShape* shape,
                                             ControlRef* outControl) {
  using namespace tb::ui;
  // WaveBehaviour ties the data tag to shape() and SetShape(), so a new way of drawing needs
  // changes in the widget only.
  return CreatePictureControl<WaveBehaviour, WaveShape>(window, bounds, shape, kControlKindWaveShape, outControl);
}
