// The top-level widget of a toolbox window: the menu bar copy on top, the content area below.
#pragma once

#include <QWidget>

#include "toolbox/CoreTypes.h"

struct TBWindow;
class QMenuBar;

namespace tb::ui {

class WindowFrame : public QWidget {
  Q_OBJECT

 public:
  explicit WindowFrame(TBWindow* window);

  // The window is gone: the frame only waits for its deletion and ignores everything.
  void Detach() { mWindow = nullptr; }
  void SetMenuBar(QMenuBar* bar);
  void SetContent(QWidget* content);
  // Makes the content area exactly width x height; the menu bar's height comes on top.
  void SetContentSize(int width, int height);
  int MenuBarHeight() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Place();
  void Tell(UInt32 kind);

  TBWindow* mWindow;
  QMenuBar* mBar = nullptr;
  QWidget* mContent = nullptr;
  int mContentWidth = 0;
  int mContentHeight = 0;
  QSize mToldSize;  // the content size handlers last heard of
};

}  // namespace tb::ui
