// The scroll view control kind: a QScrollArea whose content widget holds the embedded controls
// and grows to reach the lowest and rightmost of them.
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "toolbox/Controls.h"
#include "ui/ControlImpl.h"
#include "ui/WindowImpl.h"

namespace tb::ui {
namespace {

class ScrollBehaviour : public ControlBehaviour {
 public:
  ScrollBehaviour(QScrollArea* area, QWidget* content) : mArea(area), mContent(content) {}
  QWidget* ChildParent() override { return mContent; }
  QPoint ChildOrigin() const override { return mArea->viewport()->pos(); }
  void ChildrenChanged() override {
    QRect reach(0, 0, 1, 1);
    for (QObject* child : mContent->children())
      if (child->isWidgetType()) reach |= static_cast<QWidget*>(child)->geometry();
    mContent->resize(reach.right() + 1, reach.bottom() + 1);
  }

 private:
  QScrollArea* mArea;
  QWidget* mContent;
};

}  // namespace
}  // namespace tb::ui

extern "C" OSStatus TBCreateScrollViewControl(WindowRef window, const Rect* bounds, ControlRef* outControl) {
  using namespace tb::ui;
  if (window == nullptr || window->disposed || bounds == nullptr || outControl == nullptr) return paramErr;
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(false);
  area->setFocusPolicy(Qt::NoFocus);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget;
  content->resize(1, 1);
  area->setWidget(content);
  ControlRef control = AdoptControl(window, bounds, area, kControlKindScrollView);
  SetControlBehaviour(control, std::make_unique<ScrollBehaviour>(area, content));
  // A control reached with Tab comes into sight.
  TrackConnection(control,
                  QObject::connect(qApp, &QApplication::focusChanged, area, [area, content](QWidget*, QWidget* now) {
                    if (now != nullptr && content->isAncestorOf(now)) area->ensureWidgetVisible(now, 8, 8);
                  }));
  *outControl = control;
  return noErr;
}
