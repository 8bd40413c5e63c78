// The scroll view control kind: a QScrollArea whose content widget holds the embedded controls
// and grows to reach the lowest and rightmost of them.
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <unordered_set>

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
    mReach = QRect(0, 0, 1, 1);
    for (QObject* child : mContent->children())
      if (child->isWidgetType()) mReach |= static_cast<QWidget*>(child)->geometry();
    Fit();
  }
  // The content grows to take a placed child in; only a child that went in from the edge, which
  // may have been what reached farthest, makes it look at every child again.
  void ChildPlaced(QWidget* child, const QRect& before) override {
    const QRect now = child->geometry();
    // A child placed for the first time had no place here before.
    const bool known = !mPlaced.insert(child).second;
    if (known && ((before.right() >= mReach.right() && now.right() < before.right()) ||
                  (before.bottom() >= mReach.bottom() && now.bottom() < before.bottom()))) {
      ChildrenChanged();
      return;
    }
    mReach |= now;
    Fit();
  }

 private:
  void Fit() {
    if (mContent->width() != mReach.right() + 1 || mContent->height() != mReach.bottom() + 1)
      mContent->resize(mReach.right() + 1, mReach.bottom() + 1);
  }

  QScrollArea* mArea;
  QWidget* mContent;
  QRect mReach{0, 0, 1, 1};                    // the union of the children's places
  std::unordered_set<const QWidget*> mPlaced;  // the children placed here so far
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

extern "C" SInt16 TBScrollViewBarThickness(void) {
  return static_cast<SInt16>(QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}
