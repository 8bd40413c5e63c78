// Test hooks: what a data browser shows, and a user's clicks on its rows.
#pragma once

#include "toolbox/DataBrowser.h"

#ifdef __cplusplus
extern "C" {
#endif

// The item ID of a row (0-based, top to bottom).
OSStatus TBGetDataBrowserRowItem(ControlRef browser, UInt32 row, DataBrowserItemID* outItem);
// The text a row shows in the column of property, asked for through the item-data callback as
// painting does. A new string the caller releases (empty when the callback gave no text).
OSStatus TBCopyDataBrowserCellText(ControlRef browser, UInt32 row, DataBrowserPropertyID property,
                                   CFStringRef* outText);
// An item-data record like the one painting hands to the item-data callback, to call the
// callback directly. Text: a new string, or false when the callback set none.
DataBrowserItemDataRef TBNewDataBrowserItemData(void);
Boolean TBCopyDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef* outText);
void TBDisposeDataBrowserItemData(DataBrowserItemDataRef itemData);
// The tool tip the row shows when the pointer rests on it (empty: none); the caller releases it.
OSStatus TBCopyDataBrowserRowToolTip(ControlRef browser, UInt32 row, CFStringRef* outText);
// Clicks the row with the mouse (a double-click when doubleClick is true), through Qt.
OSStatus TBClickDataBrowserRow(ControlRef browser, UInt32 row, Boolean doubleClick);

#ifdef __cplusplus
}
#endif
