// The data browser: a list view control whose rows are items with IDs and whose cells are
// asked for through the item-data callback, one column per property ID.
#pragma once

#include "toolbox/Controls.h"
#include "toolbox/Drag.h"
#include "toolbox/Export.h"

// The application chooses these IDs and passes them to AddDataBrowserItems; the callbacks then get
// the same numbers back, so an ID must be enough to find its row's data.
typedef UInt32 DataBrowserItemID;
typedef UInt32 DataBrowserPropertyID;
typedef UInt32 DataBrowserItemNotification;
typedef UInt32 DataBrowserSetOption;
typedef UInt32 DataBrowserItemState;
// An opaque handle for one cell request. The item-data callback receives it and passes it to
// SetDataBrowserItemDataText to give its answer.
typedef struct TBDataBrowserItemData* DataBrowserItemDataRef;

// Zero means no row, so an application that numbers its rows from an array index has to shift
// them, for example index 0 to ID 1.
enum : DataBrowserItemID { kDataBrowserNoItem = 0 };
enum : DataBrowserPropertyID {
  kDataBrowserItemNoProperty = 0,
  // Asked of the item-data callback for a row's tool tip (text; none: no tool tip).
  kTBDataBrowserItemToolTipProperty = 'ttip',
};
enum : UInt32 { kDataBrowserLatestCallbacks = 0 };
// These are separate codes, not bits to mask: 7 & 5 is nonzero although a double click is not a
// selection, so compare with ==.
enum : DataBrowserItemNotification {
  kDataBrowserItemAdded = 1,
  kDataBrowserItemRemoved = 2,
  kDataBrowserItemSelected = 5,
  kDataBrowserItemDeselected = 6,
  kDataBrowserItemDoubleClicked = 7,
};
// Add extends the current selection and Assign replaces it. With rows 1 and 2 selected, passing
// row 3 gives 1, 2, 3 with Add but only 3 with Assign. Add is 0, so a zeroed option extends the
// selection.
enum : DataBrowserSetOption {
  kDataBrowserItemsAdd = 0,
  kDataBrowserItemsAssign = 1,
  kDataBrowserItemsToggle = 2,
  kDataBrowserItemsRemove = 3,
};
// A filter for GetDataBrowserItemCount: any state has every bit set and so leaves no row out,
// while 1 narrows the count to selected rows.
enum : DataBrowserItemState { kDataBrowserItemAnyState = 0xFFFFFFFFu, kDataBrowserItemIsSelected = 1 };

// With setValue false the browser is asking for the cell's content; with it true, it is handing
// over a value to store. A read-only list must still tell the two apart.
typedef OSStatus (*DataBrowserItemDataProcPtr)(ControlRef browser, DataBrowserItemID item,
                                               DataBrowserPropertyID property, DataBrowserItemDataRef itemData,
                                               Boolean setValue);
// Returns true when itemOne sorts before itemTwo. Equal rows must give false both ways round, or
// the order contradicts itself.
typedef Boolean (*DataBrowserItemCompareProcPtr)(ControlRef browser, DataBrowserItemID itemOne,
                                                 DataBrowserItemID itemTwo, DataBrowserPropertyID sortProperty);
// Selection changes made by code arrive here too, so a handler that calls
// SetDataBrowserSelectedItems can be entered again and needs a guard against looping.
typedef void (*DataBrowserItemNotificationProcPtr)(ControlRef browser, DataBrowserItemID item,
                                                   DataBrowserItemNotification message);
typedef Boolean (*DataBrowserAddDragItemProcPtr)(ControlRef browser, DragRef drag, DataBrowserItemID item,
                                                 DragItemRef* itemRef);
typedef Boolean (*DataBrowserAcceptDragProcPtr)(ControlRef browser, DragRef drag, DataBrowserItemID item);
typedef Boolean (*DataBrowserReceiveDragProcPtr)(ControlRef browser, DragRef drag, DataBrowserItemID item);
typedef void (*DataBrowserPostProcessDragProcPtr)(ControlRef browser, DragRef drag, OSStatus trackDragResult);
typedef void (*DataBrowserItemHelpContentProcPtr)(ControlRef browser, DataBrowserItemID item,
                                                  DataBrowserPropertyID property, void* inRequest, void* outContent,
                                                  void* ioHelpContentProvided);
typedef void (*DataBrowserGetContextualMenuProcPtr)(ControlRef browser, MenuRef* menu, UInt32* helpType,
                                                    CFStringRef* helpItemString, void* selection);
typedef void (*DataBrowserSelectContextualMenuProcPtr)(ControlRef browser, MenuRef menu, UInt32 selectionType,
                                                       SInt16 menuID, MenuItemIndex menuItem);

// Set version first, then call InitDataBrowserCallbacks, then overwrite the v1 slots the
// application handles, and pass the result to SetDataBrowserCallbacks. Overwriting before the init
// call would lose those slots to the defaults.
struct DataBrowserCallbacks {
  UInt32 version;
  union {
    struct {
      DataBrowserItemDataProcPtr itemDataCallback;
      DataBrowserItemCompareProcPtr itemCompareCallback;
      DataBrowserItemNotificationProcPtr itemNotificationCallback;
      DataBrowserAddDragItemProcPtr addDragItemCallback;
      DataBrowserAcceptDragProcPtr acceptDragCallback;
      DataBrowserReceiveDragProcPtr receiveDragCallback;
      DataBrowserPostProcessDragProcPtr postProcessDragCallback;
      DataBrowserItemHelpContentProcPtr itemHelpContentCallback;
      DataBrowserGetContextualMenuProcPtr getContextualMenuCallback;
      DataBrowserSelectContextualMenuProcPtr selectContextualMenuCallback;
    } v1;
  } u;
};

#ifdef __cplusplus
extern "C" {
#endif

// Fills every slot with the toolbox's working default; version must be kDataBrowserLatestCallbacks.
TB_API OSStatus InitDataBrowserCallbacks(DataBrowserCallbacks* callbacks);
TB_API OSStatus SetDataBrowserCallbacks(ControlRef browser, const DataBrowserCallbacks* callbacks);
// Rows are added in the order given (presortProperty kDataBrowserItemNoProperty), under container.
TB_API OSStatus AddDataBrowserItems(ControlRef browser, DataBrowserItemID container, ItemCount numItems,
                                    const DataBrowserItemID* items, DataBrowserPropertyID presortProperty);
TB_API OSStatus RemoveDataBrowserItems(ControlRef browser, DataBrowserItemID container, ItemCount numItems,
                                       const DataBrowserItemID* items, DataBrowserPropertyID presortProperty);
// outCount points to an ItemCount, an unsigned long, which is wider than UInt32 on 64-bit Linux; a
// UInt32 variable cannot stand in for it.
TB_API OSStatus GetDataBrowserItemCount(ControlRef browser, DataBrowserItemID container, Boolean recurse,
                                        DataBrowserItemState state, ItemCount* outCount);
// Changes the selection as the user would: selected and deselected notifications follow.
TB_API OSStatus SetDataBrowserSelectedItems(ControlRef browser, ItemCount numItems, const DataBrowserItemID* items,
                                            DataBrowserSetOption operation);
// Asks the item-data callback again for every visible cell.
TB_API OSStatus UpdateDataBrowserItems(ControlRef browser, DataBrowserItemID container, ItemCount numItems,
                                       const DataBrowserItemID* items, DataBrowserPropertyID presortProperty,
                                       DataBrowserPropertyID propertyID);
TB_API OSStatus SetDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef text);

#ifdef __cplusplus
}
#endif
