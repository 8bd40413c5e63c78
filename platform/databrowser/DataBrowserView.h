// The widget of a list view data browser: a tree view without branches whose rows are the
// browser's items. It turns the user's selection changes, double-clicks and drops into the
// browser's callbacks.
#pragma once

#include <QTreeView>
#include <vector>

#include "databrowser/DataBrowserColumn.h"
#include "drag/DragImpl.h"
#include "toolbox/DataBrowser.h"

namespace tb::databrowser {

class DataBrowserModel;

class DataBrowserView : public QTreeView {
 public:
  explicit DataBrowserView(std::vector<DataBrowserColumn> columns);
  ~DataBrowserView() override;

  // The control this widget became; callbacks receive it.
  void Attach(ControlRef control);
  // The control is being disposed: no callback runs from now on.
  void Detach();
  ControlRef Control() const { return mControl; }

  DataBrowserModel* Model() const { return mModel; }
  void SetCallbacks(const DataBrowserCallbacks& callbacks);

  // Asks the item-data callback for one cell's text.
  QString AskText(DataBrowserItemID item, DataBrowserPropertyID property);
  // Tells the notification callback; false when the control went away during the call.
  bool Notify(DataBrowserItemID item, DataBrowserItemNotification message);

  // The data browser calls, after their arguments were checked.
  OSStatus AddItems(const std::vector<DataBrowserItemID>& items);
  OSStatus RemoveItems(const std::vector<DataBrowserItemID>& items);  // empty: all
  OSStatus SelectItems(const std::vector<DataBrowserItemID>& items, DataBrowserSetOption operation);
  std::vector<DataBrowserItemID> SelectedItems() const;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void TellSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  std::vector<DataBrowserItemID> ItemsOf(const QItemSelection& selection) const;
  DataBrowserItemID ItemAtPosition(const QPoint& position) const;
  bool AskAcceptDrag(DataBrowserItemID item);

  ControlRef mControl = nullptr;
  DataBrowserModel* mModel;
  DataBrowserCallbacks mCallbacks{};
  tb::drag::DragPtr mDrag;  // the drag over the view, from DragEnter to its drop or leave
  DataBrowserItemID mDragItem = kDataBrowserNoItem;
  bool mDragAccepted = false;
};

// The view of a data browser control, or null when browser is none (or is disposed).
DataBrowserView* ViewOf(ControlRef browser);

}  // namespace tb::databrowser
