// The data browser calls of the public interface.
#include <vector>

#include "core/CoreObjects.h"
#include "databrowser/DataBrowserBehaviour.h"
#include "databrowser/DataBrowserCallbackDefaults.h"
#include "databrowser/DataBrowserItemData.h"
#include "databrowser/DataBrowserModel.h"
#include "databrowser/DataBrowserView.h"

namespace tb::databrowser {

// Builds the view first and hands it to AdoptControl with the window and bounds. When that gives
// no control, the view still belongs to this function and is deleted here. Otherwise the view
// learns its control through Attach, because it passes that handle to every callback and asks for
// no text without one.
ControlRef NewDataBrowserControl(WindowRef window, const Rect& bounds, std::vector<DataBrowserColumn> columns) {
  auto* view = new DataBrowserView(std::move(columns));
  ControlRef control = tb::ui::AdoptControl(window, &bounds, view, tb::ui::kControlKindDataBrowser);
  if (control == nullptr) {
    delete view;
    return nullptr;
  }
  view->Attach(control);
  // Ties the end of the control to the view: the behaviour's Detach calls the view's Detach. It
  // holds the view through a QPointer, so a view already deleted by Qt is skipped.
  tb::ui::SetControlBehaviour(control, std::make_unique<DataBrowserBehaviour>(view));
  return control;
}

}  // namespace tb::databrowser

using tb::databrowser::DataBrowserView;
using tb::databrowser::ViewOf;

namespace {

// The items of a call, or an error when one is not a valid item ID.
OSStatus ItemsOfCall(ItemCount numItems, const DataBrowserItemID* items, std::vector<DataBrowserItemID>& out) {
  // A null array is an error only with a count above zero. With a count of 0 the result is an
  // empty list, which removing and updating take to mean all rows.
  if (numItems > 0 && items == nullptr) return paramErr;
  out.assign(items, items + numItems);
  return noErr;
}

}  // namespace

extern "C" {

// The caller sets version before the call; it is an input here, and any other version leaves the
// structure untouched.
OSStatus InitDataBrowserCallbacks(DataBrowserCallbacks* callbacks) {
  if (callbacks == nullptr || callbacks->version != kDataBrowserLatestCallbacks) return paramErr;
  tb::databrowser::FillDefaultCallbacks(*callbacks);
  return noErr;
}

// Slots may be null, as SetCallbacks puts the defaults in their place. The version is checked
// first because the view reads the v1 part of the union.
OSStatus SetDataBrowserCallbacks(ControlRef browser, const DataBrowserCallbacks* callbacks) {
  DataBrowserView* view = ViewOf(browser);
  if (view == nullptr) return errUnknownControl;
  if (callbacks == nullptr || callbacks->version != kDataBrowserLatestCallbacks) return paramErr;
  view->SetCallbacks(*callbacks);
  return noErr;
}

// The whole list is checked before the model is touched, so one bad ID means that no row is added
// and no notification is sent. The property argument is ignored.
OSStatus AddDataBrowserItems(ControlRef browser, DataBrowserItemID container, ItemCount numItems,
                             const DataBrowserItemID* items, DataBrowserPropertyID) {
  DataBrowserView* view = ViewOf(browser);
  if (view == nullptr) return errUnknownControl;
  // A list view has only the top level.
  if (container != kDataBrowserNoItem) return errDataBrowserItemNotFound;
  std::vector<DataBrowserItemID> added;
  if (OSStatus status = ItemsOfCall(numItems, items, added); status != noErr) return status;
  // Contains knows only the rows already in the model, so repeats within one call are caught here:
  // for 5, 7, 5 the third item matches the first and the call gives paramErr.
  std::vector<DataBrowserItemID> seen;
  for (DataBrowserItemID item : added) {
    // Item 0 means "no item", and an ID names one row only.
    if (item == kDataBrowserNoItem || view->Model()->Contains(item)) return paramErr;
    for (DataBrowserItemID earlier : seen)
      if (earlier == item) return paramErr;
    seen.push_back(item);
  }
  return view->AddItems(added);
}

// An empty list removes every row. IDs that are not present are passed over without an error,
// unlike in AddDataBrowserItems.
OSStatus RemoveDataBrowserItems(ControlRef browser, DataBrowserItemID container, ItemCount numItems,
                                const DataBrowserItemID* items, DataBrowserPropertyID) {
  DataBrowserView* view = ViewOf(browser);
  if (view == nullptr) return errUnknownControl;
  if (container != kDataBrowserNoItem) return errDataBrowserItemNotFound;
  std::vector<DataBrowserItemID> removed;
  if (OSStatus status = ItemsOfCall(numItems, items, removed); status != noErr) return status;
  return view->RemoveItems(removed);
}

// Counts all rows or the selected ones; the Boolean argument has no effect. On an error outCount
// keeps its old value.
OSStatus GetDataBrowserItemCount(ControlRef browser, DataBrowserItemID container, Boolean, DataBrowserItemState state,
                                 ItemCount* outCount) {
  DataBrowserView* view = ViewOf(browser);
  if (view == nullptr) return errUnknownControl;
  if (outCount == nullptr) return paramErr;
  if (container != kDataBrowserNoItem) return errDataBrowserItemNotFound;
  if (state == kDataBrowserItemAnyState) {
    *outCount = static_cast<ItemCount>(view->Model()->rowCount());
  } else if (state == kDataBrowserItemIsSelected) {
    *outCount = view->SelectedItems().size();
  } else {
    return paramErr;
  }
  return noErr;
}

// An item that is not in the list fails the call before the selection changes. Assigning an empty
// list clears the selection.
OSStatus SetDataBrowserSelectedItems(ControlRef browser, ItemCount numItems, const DataBrowserItemID* items,
                                     DataBrowserSetOption operation) {
  DataBrowserView* view = ViewOf(browser);
  if (view == nullptr) return errUnknownControl;
  std::vector<DataBrowserItemID> chosen;
  if (OSStatus status = ItemsOfCall(numItems, items, chosen); status != noErr) return status;
  return view->SelectItems(chosen, operation);
}

// An empty list redraws all rows and absent items are skipped. Both property arguments are
// ignored, so a redraw covers the whole row and the text is asked for again.
OSStatus UpdateDataBrowserItems(ControlRef browser, DataBrowserItemID container, ItemCount numItems,
                                const DataBrowserItemID* items, DataBrowserPropertyID, DataBrowserPropertyID) {
  DataBrowserView* view = ViewOf(browser);
  if (view == nullptr) return errUnknownControl;
  if (container != kDataBrowserNoItem) return errDataBrowserItemNotFound;
  std::vector<DataBrowserItemID> updated;
  if (OSStatus status = ItemsOfCall(numItems, items, updated); status != noErr) return status;
  view->Model()->Refresh(updated);
  return noErr;
}

// Called from inside an item-data callback: itemData points to the request that AskText keeps on
// its stack, so it must not be used once that callback has returned. A second call replaces the
// text of the first.
OSStatus SetDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef text) {
  if (itemData == nullptr || text == nullptr) return paramErr;
  itemData->text = QString::fromStdString(TBStringToUtf8(text));
  // AskText looks at this flag and not at the callback's status, so the text counts as an answer
  // only once it is set.
  itemData->hasText = true;
  return noErr;
}

}  // extern "C"
