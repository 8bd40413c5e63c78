/*
 * Gives each of the ten v1 slots a function that can be called, so that the view calls through its
 * table without testing for null. A view starts with the table from FillDefaultCallbacks; a
 * client's table later passes through WithDefaults, which fills only the gaps. The functions keep
 * no state.
 */
#include "databrowser/DataBrowserCallbackDefaults.h"

namespace tb::databrowser {
namespace {

// Leaves the request without text, so AskText returns an empty string and the cell stays blank.
OSStatus DefaultItemData(ControlRef, DataBrowserItemID, DataBrowserPropertyID, DataBrowserItemDataRef, Boolean) {
  return errDataBrowserPropertyNotFound;
}
// A strict order: 4 against 9 gives true, while 9 against 4 and 4 against 4 give false.
Boolean DefaultItemCompare(ControlRef, DataBrowserItemID itemOne, DataBrowserItemID itemTwo, DataBrowserPropertyID) {
  return itemOne < itemTwo;
}
void DefaultItemNotification(ControlRef, DataBrowserItemID, DataBrowserItemNotification) {}
Boolean DefaultAddDragItem(ControlRef, DragRef, DataBrowserItemID, DragItemRef*) { return false; }
// This refusal already makes the view ignore the drag on entry, so a drop does not get as far as
// the receive callback.
Boolean DefaultAcceptDrag(ControlRef, DragRef, DataBrowserItemID) { return false; }
Boolean DefaultReceiveDrag(ControlRef, DragRef, DataBrowserItemID) { return false; }
void DefaultPostProcessDrag(ControlRef, DragRef, OSStatus) {}
void DefaultItemHelpContent(ControlRef, DataBrowserItemID, DataBrowserPropertyID, void*, void*, void*) {}
// Clears the menu and the help string so that the caller does not read leftover values; either
// pointer may be null.
void DefaultGetContextualMenu(ControlRef, MenuRef* menu, UInt32*, CFStringRef* helpItemString, void*) {
  if (menu != nullptr) *menu = nullptr;
  if (helpItemString != nullptr) *helpItemString = nullptr;
}
void DefaultSelectContextualMenu(ControlRef, MenuRef, UInt32, SInt16, MenuItemIndex) {}

}  // namespace

// Overwrites all ten slots but leaves version alone, which is for the caller to set.
void FillDefaultCallbacks(DataBrowserCallbacks& callbacks) {
  auto& v1 = callbacks.u.v1;
  v1.itemDataCallback = DefaultItemData;
  v1.itemCompareCallback = DefaultItemCompare;
  v1.itemNotificationCallback = DefaultItemNotification;
  v1.addDragItemCallback = DefaultAddDragItem;
  v1.acceptDragCallback = DefaultAcceptDrag;
  v1.receiveDragCallback = DefaultReceiveDrag;
  v1.postProcessDragCallback = DefaultPostProcessDrag;
  v1.itemHelpContentCallback = DefaultItemHelpContent;
  v1.getContextualMenuCallback = DefaultGetContextualMenu;
  v1.selectContextualMenuCallback = DefaultSelectContextualMenu;
}

// Works on a copy, so the client's structure stays as it was and its version carries over. With
// only itemDataCallback set, that slot is kept and the other nine get defaults.
DataBrowserCallbacks WithDefaults(const DataBrowserCallbacks& callbacks) {
  DataBrowserCallbacks defaults{};
  FillDefaultCallbacks(defaults);
  DataBrowserCallbacks result = callbacks;
  auto& r = result.u.v1;
  const auto& d = defaults.u.v1;
  if (!r.itemDataCallback) r.itemDataCallback = d.itemDataCallback;
  if (!r.itemCompareCallback) r.itemCompareCallback = d.itemCompareCallback;
  if (!r.itemNotificationCallback) r.itemNotificationCallback = d.itemNotificationCallback;
  if (!r.addDragItemCallback) r.addDragItemCallback = d.addDragItemCallback;
  if (!r.acceptDragCallback) r.acceptDragCallback = d.acceptDragCallback;
  if (!r.receiveDragCallback) r.receiveDragCallback = d.receiveDragCallback;
  if (!r.postProcessDragCallback) r.postProcessDragCallback = d.postProcessDragCallback;
  if (!r.itemHelpContentCallback) r.itemHelpContentCallback = d.itemHelpContentCallback;
  if (!r.getContextualMenuCallback) r.getContextualMenuCallback = d.getContextualMenuCallback;
  if (!r.selectContextualMenuCallback) r.selectContextualMenuCallback = d.selectContextualMenuCallback;
  return result;
}

}  // namespace tb::databrowser
