// The top-level widget of a toolbox window: the menu bar copy on top, the content area below,
// and a one-line status under it while there is something to say.
#pragma once

#include <QWidget>

#include "toolbox/CoreTypes.h"

struct TBWindow;
class QLabel;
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
  // A one-line status below the content area (the content keeps its size); empty hides it.
  void SetStatusText(const QString& text);
  QString StatusText() const;  // the whole text
  // Shown, not minimised, and not unmapped or unexposed by the window system: something of it
  // can be seen. Handlers hear kEventWindowShown and kEventWindowHidden when this changes.
  bool IsSeen() const { return mSeen; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Place();
  void Tell(UInt32 kind);
  void UpdateSeen();
  int StatusHeight() const;

  TBWindow* mWindow;
  QMenuBar* mBar = nullptr;
  QWidget* mContent = nullptr;
  QLabel* mStatus = nullptr;  // made on first use
  int mContentWidth = 0;
  int mContentHeight = 0;
  QSize mToldSize;  // the content size handlers last heard of
  bool mSeen = false;
  bool mUnexposed = false;      // the window system took the shown window off the screen
  bool mWatchesWindow = false;  // the frame's native window tells it of exposures
};

}  // namespace tb::ui
