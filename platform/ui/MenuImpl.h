// A toolbox menu: the items as the toolbox keeps them, mirrored into one QMenu that every
// window's menu bar shows (so all copies of the bar stay in step).
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "toolbox/Menus.h"
#include "toolbox/Windows.h"

class QMenu;
class QAction;

struct TBMenuItem {
  QString text;  // literal, as given
  MenuCommand command = 0;
  bool checked = false;
  bool enabled = true;
  bool separator = false;
  QString shortcut;  // portable text, "Ctrl+Q"
  QAction* action = nullptr;
  MenuRef submenu = nullptr;  // retained while the item holds it
};

struct TBMenu {
  MenuID id = 0;
  QString title;
  std::vector<TBMenuItem> items;
  QMenu* qmenu = nullptr;
  int retainCount = 1;
  // Told after any change of the items (pop-up buttons showing this menu follow it).
  std::vector<std::pair<void*, std::function<void()>>> observers;
};

namespace tb::ui {

// Menus are counted: a new menu has one reference; the last release frees it.
MenuRef NewMenu(MenuID id, const QString& title);
void RetainMenu(MenuRef menu);
void ReleaseMenu(MenuRef menu);
// Appends an item; returns its 1-based index.
MenuItemIndex AppendItem(MenuRef menu, const TBMenuItem& item);
void AddMenuObserver(MenuRef menu, void* key, std::function<void()> changed);
void RemoveMenuObserver(MenuRef menu, void* key);
// Menu text as Qt must be given it so that it shows literally ('&' doubled, tabs as spaces).
QString LiteralMenuText(const QString& text);

// The application's menu bar: menus in order. SetMenuBarFromNib replaces it.
const std::vector<MenuRef>& ApplicationMenus();
void SetApplicationMenus(std::vector<MenuRef> menus);
// Rebuilds a window's copy of the menu bar from the application's menus.
void RebuildMenuBar(WindowRef window);

}  // namespace tb::ui
