// Menus of the application's menu bar. Item indexes are 1-based.
// Linux has no global menu bar: the bar is shown at the top of each document window.
#pragma once

#include "toolbox/Events.h"

typedef SInt16 MenuID;
typedef UInt16 MenuItemIndex;
typedef UInt32 MenuAttributes;
typedef UInt32 MenuItemAttributes;

enum : MenuItemAttributes { kMenuItemAttrDisabled = 1 << 0, kMenuItemAttrSeparator = 1 << 6 };

#ifdef __cplusplus
extern "C" {
#endif

MenuRef GetMenuHandle(MenuID menuID);  // a menu of the installed menu bar, or null
UInt16 CountMenuItems(MenuRef menu);
void DeleteMenuItem(MenuRef menu, MenuItemIndex item);
// Appends items described by menu-definition text (length-prefixed): ';' separates items,
// a leading '-' makes a separator. Used with a placeholder such as "\pX".
void AppendMenu(MenuRef menu, ConstStr255Param data);
// The text is shown literally: no '&' mnemonic, no markup.
OSStatus SetMenuItemTextWithCFString(MenuRef menu, MenuItemIndex item, CFStringRef text);
OSStatus CopyMenuItemTextAsCFString(MenuRef menu, MenuItemIndex item, CFStringRef* outText);
OSStatus AppendMenuItemTextWithCFString(MenuRef menu, CFStringRef text, MenuItemAttributes attributes,
                                        MenuCommand commandID, MenuItemIndex* outIndex);
OSStatus SetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand commandID);
OSStatus GetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand* outCommandID);
void CheckMenuItem(MenuRef menu, MenuItemIndex item, Boolean checked);
Boolean IsMenuItemChecked(MenuRef menu, MenuItemIndex item);
void EnableMenuItem(MenuRef menu, MenuItemIndex item);
void DisableMenuItem(MenuRef menu, MenuItemIndex item);
Boolean IsMenuItemEnabled(MenuRef menu, MenuItemIndex item);
// Enable or disable every item of the menu bar that carries the command.
void EnableMenuCommand(MenuRef menuOrNull, MenuCommand commandID);
void DisableMenuCommand(MenuRef menuOrNull, MenuCommand commandID);
// A stand-alone menu, for pop-up buttons. Released with DisposeMenu.
OSStatus CreateNewMenu(MenuID menuID, MenuAttributes attributes, MenuRef* outMenu);
void DisposeMenu(MenuRef menu);

#ifdef __cplusplus
}
#endif
