/*
 * Shows the model's rows in a Qt tree view and turns Qt's events into the client's callbacks.
 * Selection changes and double clicks go through Notify, cell text through AskText, and drags
 * through AskAcceptDrag and the receive callback. Client code can dispose the control during a
 * call, so Notify reports whether it is still there and loops stop when it is not. Attach must
 * come before callbacks can run, and Detach ends them.
 */
#include "databrowser/DataBrowserView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QPointer>
#include <algorithm>

#include "databrowser/DataBrowserCallbackDefaults.h"
#include "databrowser/DataBrowserItemData.h"
#include "databrowser/DataBrowserModel.h"
#include "events/EventTarget.h"
#include "ui/ControlImpl.h"

namespace tb::databrowser {

// The callback table is filled before setModel, since a view with a model may ask for cells at
// once. The model gets a copy of columns because the widths are still read below, and it is a
// child of the view, so Qt deletes it.
DataBrowserView::DataBrowserView(std::vector<DataBrowserColumn> columns) : mModel(nullptr) {
  FillDefaultCallbacks(mCallbacks);
  mModel = new DataBrowserModel(this, columns);
  setModel(mModel);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  // One line per row: a long text loses its middle, so that both ends (a file's extension) show.
  setWordWrap(false);
  setTextElideMode(Qt::ElideMiddle);
  setAllColumnsShowFocus(true);
  setSortingEnabled(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  // Drops are handled here, not by the model; whether they are taken is the window's choice.
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  // The last column takes the remaining space, so its own width serves only as a starting value.
  header()->setStretchLastSection(true);
  for (size_t i = 0; i < columns.size(); ++i) header()->resizeSection(static_cast<int>(i), columns[i].width);

  // The selection model is created by setModel, so this connection has to come after it.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            TellSelectionChanged(selected, deselected);
          });
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) Notify(mModel->ItemAt(index.row()), kDataBrowserItemDoubleClicked);
  });
}

DataBrowserView::~DataBrowserView() = default;

void DataBrowserView::Attach(ControlRef control) { mControl = control; }

// The widget can outlive its control. Clearing mControl stops the callbacks, and blocking the
// signals keeps later selection changes from reaching anyone.
void DataBrowserView::Detach() {
  mControl = nullptr;
  mDrag.reset();
  blockSignals(true);
  if (selectionModel() != nullptr) selectionModel()->blockSignals(true);
}

// Cells get their text from the callbacks, so a new table means that all rows must be drawn again.
void DataBrowserView::SetCallbacks(const DataBrowserCallbacks& callbacks) {
  mCallbacks = WithDefaults(callbacks);
  mModel->Refresh({});
}

// The request lives only for this call; the callback answers by SetDataBrowserItemDataText on it.
// The status it returns is not used. Exceptions stop here because Qt calls this while painting and
// does not support exceptions passing through its event handling.
QString DataBrowserView::AskText(DataBrowserItemID item, DataBrowserPropertyID property) {
  if (mControl == nullptr) return {};
  TBDataBrowserItemData request;
  request.item = item;
  request.property = property;
  try {
    mCallbacks.u.v1.itemDataCallback(mControl, item, property, &request, false);
  } catch (...) {
    tb::events::ReportCallbackException("A data browser's item-data callback failed:");
  }
  return request.hasText ? request.text : QString();
}

// Returns false when the control or the view went away during the callback; the caller must then
// stop and not touch the view's members.
bool DataBrowserView::Notify(DataBrowserItemID item, DataBrowserItemNotification message) {
  ControlRef control = mControl;
  if (control == nullptr) return false;
  // Becomes null if the callback deletes the view, and is tested before mControl is read again,
  // which would otherwise be a read from a deleted object.
  QPointer<DataBrowserView> alive(this);
  try {
    mCallbacks.u.v1.itemNotificationCallback(control, item, message);
  } catch (...) {
    tb::events::ReportCallbackException("A data browser's notification callback failed:");
  }
  // The control memory stays readable until the callbacks have returned.
  return alive && !control->disposed && mControl == control;
}

// All rows are in place before the first notification, so a callback sees the complete list.
// Notifications stop when the control goes, yet the result is still noErr.
OSStatus DataBrowserView::AddItems(const std::vector<DataBrowserItemID>& items) {
  mModel->Append(items);
  for (DataBrowserItemID item : items)
    if (!Notify(item, kDataBrowserItemAdded)) break;
  return noErr;
}

OSStatus DataBrowserView::RemoveItems(const std::vector<DataBrowserItemID>& items) {
  std::vector<DataBrowserItemID> removed;
  // An empty list means all rows. Their IDs are gathered first, because the notifications need
  // them after the rows are gone.
  if (items.empty()) {
    for (int row = 0; row < mModel->rowCount(); ++row) removed.push_back(mModel->ItemAt(row));
    mModel->RemoveAll();
  } else {
    for (DataBrowserItemID item : items)
      if (mModel->Contains(item)) removed.push_back(item);
    mModel->Remove(removed);
  }
  for (DataBrowserItemID item : removed)
    if (!Notify(item, kDataBrowserItemRemoved)) break;
  return noErr;
}

// The Rows flag widens each index to its full row, so selecting column 0 is enough.
OSStatus DataBrowserView::SelectItems(const std::vector<DataBrowserItemID>& items, DataBrowserSetOption operation) {
  QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Rows;
  switch (operation) {
    case kDataBrowserItemsAdd:
      flags |= QItemSelectionModel::Select;
      break;
    case kDataBrowserItemsAssign:
      flags |= QItemSelectionModel::ClearAndSelect;
      break;
    case kDataBrowserItemsToggle:
      flags |= QItemSelectionModel::Toggle;
      break;
    case kDataBrowserItemsRemove:
      flags |= QItemSelectionModel::Deselect;
      break;
    default:
      return paramErr;
  }
  QItemSelection selection;
  for (DataBrowserItemID item : items) {
    const int row = mModel->RowOf(item);
    // Nothing has been selected yet at this point: with items 3 and 99, and 99 absent, the
    // selection stays as it was.
    if (row < 0) return errDataBrowserItemNotFound;
    selection.select(mModel->index(row, 0), mModel->index(row, 0));
  }
  // One change, as a user's click makes it: the notifications follow from selectionChanged.
  selectionModel()->select(selection, flags);
  if (operation != kDataBrowserItemsRemove && !items.empty()) {
    // The last item named becomes the current one. Its row is looked up again because the
    // callbacks that ran during select may have moved or removed it. NoUpdate leaves the selection
    // alone.
    const int row = mModel->RowOf(items.back());
    if (row >= 0) selectionModel()->setCurrentIndex(mModel->index(row, 0), QItemSelectionModel::NoUpdate);
  }
  return noErr;
}

std::vector<DataBrowserItemID> DataBrowserView::SelectedItems() const { return ItemsOf(selectionModel()->selection()); }

// A selection lists each cell, so two rows of three columns give six indexes; counting only column
// 0 gives two items. They come back in row order from the top.
std::vector<DataBrowserItemID> DataBrowserView::ItemsOf(const QItemSelection& selection) const {
  std::vector<int> rows;
  for (const QModelIndex& index : selection.indexes())
    if (index.column() == 0 && index.row() < mModel->rowCount()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<DataBrowserItemID> items;
  for (int row : rows) items.push_back(mModel->ItemAt(row));
  return items;
}

// Both lists become item IDs before the first callback, which may change the rows and so make the
// indexes stale. Deselected items are told first.
void DataBrowserView::TellSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  const std::vector<DataBrowserItemID> gone = ItemsOf(deselected);
  const std::vector<DataBrowserItemID> added = ItemsOf(selected);
  for (DataBrowserItemID item : gone)
    if (!Notify(item, kDataBrowserItemDeselected)) return;
  for (DataBrowserItemID item : added)
    if (!Notify(item, kDataBrowserItemSelected)) return;
}

// Empty space below the rows gives kDataBrowserNoItem, so a drag there concerns no particular
// item.
DataBrowserItemID DataBrowserView::ItemAtPosition(const QPoint& position) const {
  const QModelIndex index = indexAt(position);
  return index.isValid() ? mModel->ItemAt(index.row()) : kDataBrowserNoItem;
}

// A callback that throws counts as a refusal. The drag stays owned by the view and is only lent to
// the callback.
bool DataBrowserView::AskAcceptDrag(DataBrowserItemID item) {
  if (mControl == nullptr || !mDrag) return false;
  try {
    return mCallbacks.u.v1.acceptDragCallback(mControl, mDrag.get(), item) != 0;
  } catch (...) {
    tb::events::ReportCallbackException("A data browser's accept-drag callback failed:");
    return false;
  }
}

// Starts from a clean state, then keeps the drag, the item and the answer for the moves that
// follow. When tracking is off no drag is made, and dragMoveEvent then ignores every move.
void DataBrowserView::dragEnterEvent(QDragEnterEvent* event) {
  mDrag.reset();
  mDragAccepted = false;
  if (mControl == nullptr || !tb::drag::IsDragTrackingEnabled(mControl->window) || event->mimeData() == nullptr) {
    event->ignore();
    return;
  }
  mDrag = tb::drag::NewDragFromMimeData(*event->mimeData());
  mDragItem = ItemAtPosition(event->position().toPoint());
  mDragAccepted = AskAcceptDrag(mDragItem);
  if (mDragAccepted) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void DataBrowserView::dragMoveEvent(QDragMoveEvent* event) {
  if (!mDrag) {
    event->ignore();
    return;
  }
  const DataBrowserItemID item = ItemAtPosition(event->position().toPoint());
  // The client is asked again only when the pointer reaches another item; moves within one row
  // reuse the last answer.
  if (item != mDragItem) {
    mDragItem = item;
    mDragAccepted = AskAcceptDrag(item);
  }
  if (mDragAccepted) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void DataBrowserView::dragLeaveEvent(QDragLeaveEvent* event) {
  mDrag.reset();
  mDragAccepted = false;
  event->accept();
}

void DataBrowserView::dropEvent(QDropEvent* event) {
  // Taken out of the member so that the drag lasts through the callback, even if Detach resets
  // mDrag meanwhile. It is released on return.
  tb::drag::DragPtr drag = std::move(mDrag);
  const bool accepted = mDragAccepted;
  mDragAccepted = false;
  ControlRef control = mControl;
  if (!drag || !accepted || control == nullptr) {
    event->ignore();
    return;
  }
  // The item is found again at the drop point, while the acceptance is the one from the last enter
  // or move. After the callback only locals and the event are used, so the control may be disposed
  // in it.
  const DataBrowserItemID item = ItemAtPosition(event->position().toPoint());
  bool received = false;
  try {
    received = mCallbacks.u.v1.receiveDragCallback(control, drag.get(), item) != 0;
  } catch (...) {
    tb::events::ReportCallbackException("A data browser's receive-drag callback failed:");
  }
  if (received) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

// The one gate from a control handle to its view: null for a missing or disposed control or one of
// another kind, which the public calls report as errUnknownControl.
DataBrowserView* ViewOf(ControlRef browser) {
  if (browser == nullptr || browser->disposed || browser->kind != tb::ui::kControlKindDataBrowser) return nullptr;
  return dynamic_cast<DataBrowserView*>(browser->widget);
}

}  // namespace tb::databrowser
