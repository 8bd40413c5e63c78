// The one palette of the toolbox's own controls (knobs, pictures); their text takes the
// application's font, whose size the views' styles scale.
// Every colour comes from the widget's QPalette, so that the controls follow the desktop's light
// or dark scheme with the rest of the window; the accent is the palette's highlight.
#pragma once

#include <QColor>
#include <QPalette>
#include <QRectF>

class QPainter;

class QWidget;

namespace tb::ui::theme {

bool IsDark(const QPalette& palette);
// What a value is drawn in: the knob's arc, the pictures' curves.
QColor Accent(const QPalette& palette);
// A second curve over the first (where the envelope has the filter now).
QColor AccentLive(const QPalette& palette);
// The inside of a picture, and its grid.
QColor Screen(const QPalette& palette);
QColor Grid(const QPalette& palette);
// A knob's body and its unlit track.
QColor Body(const QPalette& palette);
QColor Track(const QPalette& palette);
QColor Focus(const QPalette& palette);

// A picture's screen: its rounded, bordered background filling area.
void DrawScreen(QPainter& painter, const QRectF& area, const QPalette& palette);

// The widths of lines drawn with the painter, in logical pixels.
constexpr double kCurveWidth = 1.6;
constexpr double kFocusWidth = 2.0;

}  // namespace tb::ui::theme
