#include "ui/WindowFrame.h"

#include <algorithm>

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QWindow>

#include "ui/WindowImpl.h"
#include "ui/WindowRegistry.h"

namespace tb::ui {

WindowFrame::WindowFrame(TBWindow* window) : QWidget(nullptr), mWindow(window) {
  setAttribute(Qt::WA_DeleteOnClose, false);
}

void WindowFrame::SetMenuBar(QMenuBar* bar) {
  mBar = bar;
  if (mBar != nullptr) mBar->setParent(this);
  SetContentSize(mContentWidth, mContentHeight);
}

void WindowFrame::SetContent(QWidget* content) {
  mContent = content;
  mContent->setParent(this);
}

int WindowFrame::MenuBarHeight() const {
  if (mBar == nullptr) return 0;
  int height = mBar->heightForWidth(mContentWidth > 0 ? mContentWidth : width());
  return height > 0 ? height : mBar->sizeHint().height();
}

int WindowFrame::StatusHeight() const {
  if (mStatus == nullptr || mStatus->isHidden()) return 0;
  return mStatus->sizeHint().height();
}

void WindowFrame::SetStatusText(const QString& text) {
  const bool wasShown = mStatus != nullptr && !mStatus->isHidden();
  if (mStatus == nullptr) {
    if (text.isEmpty()) return;
    mStatus = new QLabel(this);
    mStatus->setTextFormat(Qt::PlainText);
    mStatus->setContentsMargins(6, 2, 6, 2);
    mStatus->setAutoFillBackground(true);
    mStatus->hide();
  }
  mStatus->setText(text);
  mStatus->setToolTip(text);
  mStatus->setVisible(!text.isEmpty());
  if (wasShown != !text.isEmpty())
    SetContentSize(mContentWidth, mContentHeight);
  else
    Place();
}

// The whole text (the line shows it elided to the window's width).
QString WindowFrame::StatusText() const {
  return mStatus != nullptr && !mStatus->isHidden() ? mStatus->toolTip() : QString();
}

void WindowFrame::SetContentSize(int width, int height) {
  mContentWidth = width;
  mContentHeight = height;
  const int frameHeight = MenuBarHeight() + height + StatusHeight();
  const bool resizable = mWindow != nullptr && mWindow->resizable;
  if (resizable) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(width, frameHeight);
  } else {
    setFixedSize(width, frameHeight);
  }
  Place();
}

void WindowFrame::Place() {
  const int barHeight = MenuBarHeight();
  if (mBar != nullptr) mBar->setGeometry(0, 0, width(), barHeight);
  if (mContent != nullptr) {
    // The content area is what the toolbox was asked for; a frame that the window system made
    // larger or smaller (a user's resize) gives its size to the content.
    if (mWindow != nullptr && mWindow->resizable) {
      mContentWidth = width();
      mContentHeight = height() - barHeight - StatusHeight();
    }
    mContent->setGeometry(0, barHeight, mContentWidth, mContentHeight);
  }
  if (StatusHeight() > 0) {
    // Elided to the window's width: one line, whatever its length.
    mStatus->setGeometry(0, barHeight + mContentHeight, width(), StatusHeight());
    mStatus->setText(mStatus->fontMetrics().elidedText(mStatus->toolTip(), Qt::ElideRight, std::max(0, width() - 12)));
  }
}

void WindowFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Place();
  if (mWindow == nullptr || mWindow->disposed || !isVisible()) return;
  const QSize content(mContentWidth, mContentHeight);
  if (content == mToldSize) return;
  mToldSize = content;
  // Handlers learn of the new size; the window may be gone when this returns.
  WindowRef window = mWindow;
  EventRef changed = nullptr;
  if (CreateEvent(nullptr, kEventClassWindow, kEventWindowBoundsChanged, 0, 0, &changed) != noErr) return;
  SetEventParameter(changed, kEventParamDirectObject, typeWindowRef, sizeof window, &window);
  SendEventToEventTarget(changed, window->target);
  ReleaseEvent(changed);
}

void WindowFrame::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  mToldSize = QSize(mContentWidth, mContentHeight);
  if (!mWatchesWindow && windowHandle() != nullptr) {
    windowHandle()->installEventFilter(this);
    mWatchesWindow = true;
  }
  mUnexposed = false;  // until the window system says otherwise
  UpdateSeen();
}

void WindowFrame::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  UpdateSeen();
}

// A minimised, unmapped or covered window is unexposed: nothing in it needs drawing.
bool WindowFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && watched == windowHandle()) {
    mUnexposed = !windowHandle()->isExposed();
    UpdateSeen();
  }
  return QWidget::eventFilter(watched, event);
}

void WindowFrame::UpdateSeen() {
  const bool seen = isVisible() && !isMinimized() && !mUnexposed;
  if (seen == mSeen) return;
  mSeen = seen;
  Tell(seen ? kEventWindowShown : kEventWindowHidden);
}

// Tells the window's handlers it is now seen or not; the window may be gone afterwards.
void WindowFrame::Tell(UInt32 kind) {
  if (mWindow == nullptr || mWindow->disposed) return;
  WindowRef window = mWindow;
  EventRef event = nullptr;
  if (CreateEvent(nullptr, kEventClassWindow, kind, 0, 0, &event) != noErr) return;
  SetEventParameter(event, kEventParamDirectObject, typeWindowRef, sizeof window, &window);
  SendEventToEventTarget(event, window->target);
  ReleaseEvent(event);
}

void WindowFrame::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && mWindow != nullptr && isActiveWindow()) BringToFront(mWindow);
  if (event->type() == QEvent::WindowStateChange) UpdateSeen();
}

void WindowFrame::closeEvent(QCloseEvent* event) {
  // The toolbox decides what closing means: the window-close event goes to the window's
  // target, whose default handling disposes the window.
  event->ignore();
  if (mWindow != nullptr) UserClosedWindow(mWindow);
}

}  // namespace tb::ui
