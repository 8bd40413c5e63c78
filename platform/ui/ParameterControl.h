// Knobs and sliders that edit a parameter directly (typed values, reset, fine steps, context
// menu, accessible value), and the context menu every control with a parameter has.
#pragma once

#include <QAbstractSlider>
#include <memory>

#include "ui/ControlImpl.h"

class QMenu;

namespace tb::ui {

// A rotary knob drawn with the toolbox's palette: dragged up and down (Shift: finely), its arc
// lit from the minimum (or from the middle for a range around zero), its focus drawn.
class Knob : public QAbstractSlider {
 public:
  Knob();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double mDragStartY = 0;
  double mDragStartValue = 0;
  bool mDragging = false;
  bool mFine = false;
};

// The behaviour of a knob or slider control: the position is the widget's, the value of its
// parameter (when it has one) is kept exactly as set or typed. Sends value-field-changed on
// every change the user makes, and calls action (may be null) as the indicator moves.
std::unique_ptr<ControlBehaviour> MakeSliderBehaviour(ControlRef control, QAbstractSlider* slider,
                                                      ControlActionUPP action);

// The context menu of a control with a parameter, as it opens (null for a control without one).
std::unique_ptr<QMenu> BuildContextMenu(ControlRef control);
// Opens the entry for a typed value over a knob or slider with a parameter; false otherwise.
bool OpenValueEntry(ControlRef control);

}  // namespace tb::ui
