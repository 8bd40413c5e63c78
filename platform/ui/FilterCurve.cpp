// The filter curve: a resonant low-pass's response from its cutoff, resonance and slope, with
// the curve where the envelope has it now drawn over it while notes play.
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

// Turns one filter response into a picture: the record is stored whole, Describe puts it into
// words, and paintEvent draws it on demand. Curve walks the frequencies, ResponseDb gives the
// level at each, and X and Y place the point on a logarithmic frequency axis and a linear decibel
// axis. A new record comes in through SetResponse, which refreshes the description and asks for a
// repaint only when something differs.
constexpr double kLowHz = 20, kHighHz = 20000;
constexpr double kTopDb = 24, kBottomDb = -48;
// This is the square root of 2, the damping with no peak: at the cutoff the stage gives 1/k² =
// 0.5, or -3 dB.
constexpr double kSecondStageDamping = 1.41421356;  // a plain second stage of the 24 dB slope

// Resonance 0 gives 2.0, 0.5 gives 0.5375 and 1 gives 0.05. It never reaches 0, which would make
// TwoPole divide by zero at w = 1.
double Damping(float resonance) {
  const double r = 1.0 - std::clamp(static_cast<double>(resonance), 0.0, 1.0);
  return 0.05 + 1.95 * r * r;
}

// |H|² of a two-pole low-pass with damping k at w = f / fc.
double TwoPole(double w, double k) {
  const double real = 1 - w * w, imaginary = k * w;
  return 1.0 / (real * real + imaginary * imaginary);
}

double ResponseDb(const TBFilterResponse& r, double cutoff, double hz) {
  // The floor of 1 Hz keeps a zero cutoff from dividing by zero.
  const double w = hz / std::max(1.0, cutoff);
  double power = TwoPole(w, Damping(r.resonance));
  if (r.poles >= 4) power *= TwoPole(w, kSecondStageDamping);
  // Two poles at resonance 0 give a power of 0.25 at the cutoff, so -6 dB. The floor of 1e-12
  // (-120 dB) keeps the logarithm finite.
  return 10.0 * std::log10(std::max(power, 1e-12));
}

class FilterCurve : public QWidget {
 public:
  explicit FilterCurve(const TBFilterResponse& response) : mResponse(response) {
    setFocusPolicy(Qt::NoFocus);
    Describe();
  }
  TBFilterResponse response() const { return mResponse; }
  void SetResponse(const TBFilterResponse& response) {
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): a change of any bit is a change to show
    if (std::memcmp(&response, &mResponse, sizeof response) == 0) return;
    mResponse = response;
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
    for (double hz : {100.0, 1000.0, 10000.0}) {
      const double x = X(plot, hz);
      painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    painter.drawLine(QPointF(plot.left(), Y(plot, 0)), QPointF(plot.right(), Y(plot, 0)));

    QColor shade = theme::Accent(pal);
    shade.setAlphaF(0.22f);
    const QPainterPath curve = Curve(plot, mResponse.cutoff);
    QPainterPath fill = curve;
    // The curve ends at the right edge, so going down to both lower corners closes the area
    // beneath it.
    fill.lineTo(plot.right(), plot.bottom());
    fill.lineTo(plot.left(), plot.bottom());
    fill.closeSubpath();
    painter.save();
    // Y lets the curve run up to 6 dB past the plot; the clip cuts that off instead of flattening
    // it along the edge.
    painter.setClipRect(plot);
    painter.fillPath(fill, shade);
    painter.setPen(QPen(theme::Accent(pal), theme::kCurveWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(curve);
    // A modulated cutoff of 0 or less, or one within half a hertz of the set cutoff, draws no
    // second curve.
    if (mResponse.modulatedCutoff > 0 && std::fabs(mResponse.modulatedCutoff - mResponse.cutoff) > 0.5f) {
      painter.setPen(QPen(theme::AccentLive(pal), theme::kCurveWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.drawPath(Curve(plot, mResponse.modulatedCutoff));
    }
    painter.restore();
  }

 private:
  void Describe() {
    setAccessibleDescription(QStringLiteral("Low-pass at %1 Hz, resonance %2 %, %3 dB per octave")
                                 .arg(mResponse.cutoff, 0, 'f', 0)
                                 .arg(mResponse.resonance * 100, 0, 'f', 0)
                                 .arg(mResponse.poles >= 4 ? 24 : 12));
  }
  // Equal ratios take equal widths: 200 Hz lands a third of the way across, since 20 to 20000 Hz
  // is three decades.
  static double X(const QRectF& plot, double hz) {
    return plot.left() + plot.width() * std::log(hz / kLowHz) / std::log(kHighHz / kLowHz);
  }
  // With 24 dB at the top and -48 at the bottom, 0 dB lies a third of the way down.
  static double Y(const QRectF& plot, double db) {
    return plot.top() + plot.height() * (kTopDb - std::clamp(db, kBottomDb - 6, kTopDb + 6)) / (kTopDb - kBottomDb);
  }
  QPainterPath Curve(const QRectF& plot, double cutoff) const {
    QPainterPath path;
    // One and a half points per pixel keep a narrow peak smooth; a plot 200 wide gets 300 steps.
    const int steps = std::max(32, static_cast<int>(plot.width() * 1.5));
    for (int i = 0; i <= steps; ++i) {
      const double hz = kLowHz * std::pow(kHighHz / kLowHz, static_cast<double>(i) / steps);
      const QPointF point(X(plot, hz), Y(plot, ResponseDb(mResponse, cutoff, hz)));
      if (i == 0)
        path.moveTo(point);
      else
        path.lineTo(point);
    }
    return path;
  }

  TBFilterResponse mResponse;
};

using FilterBehaviour = PictureBehaviour<FilterCurve, TBFilterResponse, kTBFilterResponseTag, &FilterCurve::response,
                                         &FilterCurve::SetResponse>;

}  // namespace
}  // namespace tb::ui

extern "C" OSStatus TBCreateFilterCurveControl(WindowRef window, const Rect* bounds, const TBFilterResponse* response,
                                               ControlRef* outControl) {
  using namespace tb::ui;
  return CreatePictureControl<FilterBehaviour, FilterCurve>(window, bounds, response, kControlKindFilterCurve,
                                                            outControl);
}
