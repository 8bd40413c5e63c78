/*
 * Derives the drawing colours from a QPalette on each call, keeping no state, so they follow a
 * palette change at the next paint. IsDark chooses between the dark and light variants, and Mix
 * blends palette roles for the screen, grid and track. Grid starts from Screen's result, so
 * changing the screen colour shifts the grid lines with it.
 */
#include "ui/Theme.h"

#include <QPainter>
#include <algorithm>

namespace tb::ui::theme {
namespace {

// Blends linearly per channel: t = 0 gives a, t = 1 gives b. Alpha is dropped and the result is
// opaque; t must stay within 0 to 1.
QColor Mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

}  // namespace

bool IsDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QColor Accent(const QPalette& palette) {
  // Fusion's highlight is a calm blue in both schemes; lifted a little on dark windows.
  const QColor highlight = palette.color(QPalette::Highlight);
  return IsDark(palette) ? highlight.lighter(135) : highlight;
}

QColor AccentLive(const QPalette& palette) { return IsDark(palette) ? QColor(255, 176, 64) : QColor(224, 112, 0); }

QColor Screen(const QPalette& palette) {
  // In the dark case a Base channel of 100 becomes 65.
  return IsDark(palette) ? Mix(palette.color(QPalette::Base), QColor(0, 0, 0), 0.35)
                         : Mix(palette.color(QPalette::Base), palette.color(QPalette::Window), 0.25);
}

QColor Grid(const QPalette& palette) {
  return Mix(Screen(palette), palette.color(QPalette::WindowText), IsDark(palette) ? 0.16 : 0.12);
}

QColor Body(const QPalette& palette) {
  return IsDark(palette) ? palette.color(QPalette::Button).lighter(115) : palette.color(QPalette::Button).lighter(104);
}

QColor Track(const QPalette& palette) {
  return Mix(palette.color(QPalette::Window), palette.color(QPalette::WindowText), IsDark(palette) ? 0.25 : 0.18);
}

QColor Focus(const QPalette& palette) { return palette.color(QPalette::Highlight); }

void DrawScreen(QPainter& painter, const QRectF& area, const QPalette& palette) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette.color(QPalette::Mid), 1.0));
  painter.setBrush(Screen(palette));
  // The half-pixel inset keeps the one-pixel outline, which is centred on its path, inside the
  // area.
  painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  painter.restore();
}

}  // namespace tb::ui::theme
