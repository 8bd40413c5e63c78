// Menus of the application's menu bar. Item indexes are 1-based.
// Linux has no global menu bar: the bar is shown at the top of each document window.
#pragma once

#include "toolbox/Events.h"
#include "toolbox/Export.h"

typedef SInt16 MenuID;
typedef UInt16 MenuItemIndex;
typedef UInt32 MenuAttributes;
typedef UInt32 MenuItemAttributes;

enum : MenuItemAttributes { kMenuItemAttrDisabled = 1 << 0, kMenuItemAttrSeparator = 1 << 6 };

#ifdef __cplusplus
extern "C" {
#endif

TB_API MenuRef GetMenuHandle(MenuID menuID);  // a menu of the installed menu bar, or null
TB_API UInt16 CountMenuItems(MenuRef menu);
TB_API void DeleteMenuItem(MenuRef menu, MenuItemIndex item);
// Appends items described by menu-definition text (length-prefixed): ';' separates items,
// a leading '-' makes a separator. Used with a placeholder such as "\pX".
TB_API void AppendMenu(MenuRef menu, ConstStr255Param data);
// The text is shown literally: no '&' mnemonic, no markup.
TB_API OSStatus SetMenuItemTextWithCFString(MenuRef menu, MenuItemIndex item, CFStringRef text);
TB_API OSStatus CopyMenuItemTextAsCFString(MenuRef menu, MenuItemIndex item, CFStringRef* outText);
TB_API OSStatus AppendMenuItemTextWithCFString(MenuRef menu, CFStringRef text, MenuItemAttributes attributes,
                                               MenuCommand commandID, MenuItemIndex* outIndex);
TB_API OSStatus SetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand commandID);
TB_API OSStatus GetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand* outCommandID);
TB_API void CheckMenuItem(MenuRef menu, MenuItemIndex item, Boolean checked);
TB_API Boolean IsMenuItemChecked(MenuRef menu, MenuItemIndex item);
TB_API void EnableMenuItem(MenuRef menu, MenuItemIndex item);
TB_API void DisableMenuItem(MenuRef menu, MenuItemIndex item);
TB_API Boolean IsMenuItemEnabled(MenuRef menu, MenuItemIndex item);
// Enable or disable every item of the menu bar that carries the command.
TB_API void EnableMenuCommand(MenuRef menuOrNull, MenuCommand commandID);
TB_API void DisableMenuCommand(MenuRef menuOrNull, MenuCommand commandID);
// A stand-alone menu, for pop-up buttons. Released with DisposeMenu.
TB_API OSStatus CreateNewMenu(MenuID menuID, MenuAttributes attributes, MenuRef* outMenu);
TB_API void DisposeMenu(MenuRef menu);
// The item opens submenu (null: none again); the item keeps a reference to it until the item is
// deleted or given another. Its items' commands go to the focus as the menu's own do.
TB_API OSStatus SetMenuItemHierarchicalMenu(MenuRef menu, MenuItemIndex item, MenuRef submenu);
TB_API MenuRef GetMenuItemHierarchicalMenu(MenuRef menu, MenuItemIndex item);

#ifdef __cplusplus
}
#endif
