// What the toolbox's control layer needs of a data browser: it stops the callbacks when the
// control is disposed.
#pragma once

#include <QPointer>

#include "databrowser/DataBrowserView.h"
#include "ui/ControlImpl.h"

namespace tb::databrowser {

class DataBrowserBehaviour : public tb::ui::ControlBehaviour {
 public:
  explicit DataBrowserBehaviour(DataBrowserView* view) : mView(view) {}
  void Detach() override {
    if (mView) mView->Detach();
  }

 private:
  QPointer<DataBrowserView> mView;
};

// Makes a list view data browser with these columns in window, at bounds.
ControlRef NewDataBrowserControl(WindowRef window, const Rect& bounds, std::vector<DataBrowserColumn> columns);

}  // namespace tb::databrowser
