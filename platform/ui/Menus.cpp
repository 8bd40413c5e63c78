// Menus: the toolbox's items mirrored into QMenus, which every window's menu bar shares.
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <algorithm>

#include "core/CoreObjects.h"
#include "events/EventTarget.h"
#include "toolbox/Menus.h"
#include "process/Application.h"
#include "ui/MenuImpl.h"
#include "ui/WindowImpl.h"

namespace tb::ui {
namespace {

// Each toolbox item is paired with a QAction: calls change the stored item first, Apply copies its
// state to the action, and Changed then tells the menu's observers. Choices come back the other
// way, from the QMenu's signal through Triggered, which finds the item and sends its command to
// the user focus target. This list holds the menus on the bar together with a reference to each.
// Menus are counted, and the last release takes a menu off the list and frees it later.
std::vector<MenuRef> gMenuBar;

// Items count from 1. The calls that take 0 for the whole menu handle it before they come here.
bool ValidItem(MenuRef menu, MenuItemIndex item) { return menu != nullptr && item >= 1 && item <= menu->items.size(); }

void Changed(MenuRef menu) {
  // The loop runs over a copy, because an observer may add or remove observers while it is being
  // told.
  auto observers = menu->observers;
  for (auto& observer : observers) observer.second();
}

void Triggered(MenuRef menu, QAction* action) {
  auto found = std::find_if(menu->items.begin(), menu->items.end(),
                            [action](const TBMenuItem& item) { return item.action == action; });
  // Qt also emits triggered on the parents of a submenu. The parent does not find the action among
  // its own items and stops here, so the command is sent once.
  if (found == menu->items.end()) return;
  // Qt toggles a checkable action by itself; the mark is the program's to set.
  action->setChecked(found->checked);
  const auto index = static_cast<UInt16>(found - menu->items.begin() + 1);
  tb::events::SendCommand(GetUserFocusEventTarget(), found->command, menu, index);
}

void Apply(TBMenuItem& item) {
  if (item.action == nullptr) return;
  if (!item.separator) item.action->setText(LiteralMenuText(item.text));
  // An item can be checked in Qt's sense only while its mark is on, so unmarked items show no
  // empty box. This has to precede setChecked, which does nothing on an action that is not
  // checkable.
  item.action->setCheckable(item.checked);
  item.action->setChecked(item.checked);
  item.action->setEnabled(item.enabled);
  item.action->setShortcut(QKeySequence::fromString(item.shortcut, QKeySequence::PortableText));
  item.action->setShortcutContext(Qt::WindowShortcut);
}

void RebuildAllMenuBars() {
  for (WindowRef window : LiveWindows()) RebuildMenuBar(window);
}

}  // namespace

QString LiteralMenuText(const QString& text) {
  QString literal = text;
  // Qt takes a single '&' as the mark of a mnemonic and hides it; "Cut & Paste" goes in as "Cut &&
  // Paste".
  literal.replace(QLatin1Char('&'), QStringLiteral("&&"));
  // A tab would start the shortcut column.
  literal.replace(QLatin1Char('\t'), QLatin1Char(' '));
  return literal;
}

MenuRef NewMenu(MenuID id, const QString& title) {
  // A QMenu is a widget and needs the application object to exist first.
  tb::process::EnsureApplication();
  auto* menu = new TBMenu;
  menu->id = id;
  menu->title = title;
  menu->qmenu = new QMenu;
  menu->qmenu->setTitle(LiteralMenuText(title));
  menu->qmenu->setToolTipsVisible(false);
  // The handler keeps a bare pointer to the menu, so ReleaseMenu has to cut this connection before
  // the menu is freed.
  QObject::connect(menu->qmenu, &QMenu::triggered, menu->qmenu, [menu](QAction* action) { Triggered(menu, action); });
  return menu;
}

void RetainMenu(MenuRef menu) {
  if (menu != nullptr) ++menu->retainCount;
}

void ReleaseMenu(MenuRef menu) {
  if (menu == nullptr || --menu->retainCount > 0) return;
  std::erase(gMenuBar, menu);
  menu->observers.clear();
  QObject::disconnect(menu->qmenu, nullptr, nullptr, nullptr);
  // The release may come from a command this very QMenu is still sending, so it is not deleted on
  // the spot.
  menu->qmenu->deleteLater();
  tb::events::DeferFree([menu] { delete menu; });
}

MenuItemIndex AppendItem(MenuRef menu, const TBMenuItem& source) {
  TBMenuItem item = source;
  item.action = item.separator ? menu->qmenu->addSeparator() : menu->qmenu->addAction(QString());
  // The action must be set and filled in before the push, since the vector keeps a copy of item.
  Apply(item);
  menu->items.push_back(item);
  Changed(menu);
  return static_cast<MenuItemIndex>(menu->items.size());
}

void AddMenuObserver(MenuRef menu, void* key, std::function<void()> changed) {
  menu->observers.emplace_back(key, std::move(changed));
}

void RemoveMenuObserver(MenuRef menu, void* key) {
  // Every observer added under this key goes, not just the first.
  std::erase_if(menu->observers, [key](const auto& observer) { return observer.first == key; });
}

const std::vector<MenuRef>& ApplicationMenus() { return gMenuBar; }

// Takes over the caller's reference to each menu instead of adding one. The windows get their new
// bars before the old menus are released, so no bar is left with a menu that is going away. A menu
// in both lists keeps its reference: going from A, B to B, C releases only A.
void SetApplicationMenus(std::vector<MenuRef> menus) {
  std::vector<MenuRef> old = std::move(gMenuBar);
  gMenuBar = std::move(menus);
  RebuildAllMenuBars();
  for (MenuRef menu : old)
    if (std::find(gMenuBar.begin(), gMenuBar.end(), menu) == gMenuBar.end()) ReleaseMenu(menu);
}

}  // namespace tb::ui

using namespace tb::ui;

namespace {

void SetCommandEnabled(MenuRef menuOrNull, MenuCommand command, bool enabled) {
  auto apply = [&](MenuRef menu) {
    bool changed = false;
    for (auto& item : menu->items) {
      // A menu kept up to date by a timer asks the same again and again: only a change costs.
      if (item.command != command || item.separator || item.enabled == enabled) continue;
      item.enabled = enabled;
      Apply(item);
      changed = true;
    }
    // Observers are told once per menu, however many items changed.
    if (changed) Changed(menu);
  };
  if (menuOrNull != nullptr)
    apply(menuOrNull);
  else
    for (MenuRef menu : ApplicationMenus()) apply(menu);
}

}  // namespace

extern "C" {

// Looks only at the menus on the bar, not at submenus; the first match wins, and the caller gets
// no reference of its own.
MenuRef GetMenuHandle(MenuID menuID) {
  for (MenuRef menu : ApplicationMenus())
    if (menu->id == menuID) return menu;
  return nullptr;
}

UInt16 CountMenuItems(MenuRef menu) { return menu != nullptr ? static_cast<UInt16>(menu->items.size()) : 0; }

void DeleteMenuItem(MenuRef menu, MenuItemIndex item) {
  if (!ValidItem(menu, item)) return;
  TBMenuItem& doomed = menu->items[item - 1];
  menu->qmenu->removeAction(doomed.action);
  doomed.action->deleteLater();
  ReleaseMenu(doomed.submenu);
  // doomed refers into the vector, so its action and submenu are dealt with before this line. The
  // items after it move down by one index.
  menu->items.erase(menu->items.begin() + (item - 1));
  Changed(menu);
}

void AppendMenu(MenuRef menu, ConstStr255Param data) {
  if (menu == nullptr || data == nullptr) return;
  // A Pascal string: the first byte is the length, and the text follows with no terminator.
  const std::string text(reinterpret_cast<const char*>(data + 1), data[0]);
  // Menu-definition text, minimally: ';' (or a return) separates items, an item that starts
  // with '-' is a separator, one that starts with '(' is disabled; the rest is the item's text.
  std::size_t start = 0;
  for (;;) {
    // "Open;-;(Close" gives Open, a separator and a disabled Close. An empty part still adds an
    // item, so "A;;B" makes three.
    std::size_t end = text.find_first_of(";\r", start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    TBMenuItem item;
    if (!part.empty() && part[0] == '-') {
      item.separator = true;
    } else {
      if (!part.empty() && part[0] == '(') {
        item.enabled = false;
        part.erase(0, 1);
      }
      item.text = QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size()));
    }
    AppendItem(menu, item);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

OSStatus SetMenuItemTextWithCFString(MenuRef menu, MenuItemIndex item, CFStringRef text) {
  if (!ValidItem(menu, item) || text == nullptr) return paramErr;
  TBMenuItem& target = menu->items[item - 1];
  target.text = QString::fromStdString(TBStringToUtf8(text));
  if (target.separator) {
    // Giving a separator a text makes it an ordinary item, as the toolbox's callers expect.
    target.separator = false;
    QAction* replacement = new QAction(menu->qmenu);
    // The new action goes in before the old one is taken out, which keeps the item's place in the
    // menu. Apply then gives it the text, mark, state and shortcut.
    menu->qmenu->insertAction(target.action, replacement);
    menu->qmenu->removeAction(target.action);
    target.action->deleteLater();
    target.action = replacement;
  }
  Apply(target);
  Changed(menu);
  return noErr;
}

OSStatus CopyMenuItemTextAsCFString(MenuRef menu, MenuItemIndex item, CFStringRef* outText) {
  if (!ValidItem(menu, item) || outText == nullptr) return paramErr;
  *outText = CFStringCreateWithCString(nullptr, menu->items[item - 1].text.toUtf8().constData(), kCFStringEncodingUTF8);
  // The caller owns the string and has to release it.
  return *outText != nullptr ? noErr : memFullErr;
}

OSStatus AppendMenuItemTextWithCFString(MenuRef menu, CFStringRef text, MenuItemAttributes attributes,
                                        MenuCommand commandID, MenuItemIndex* outIndex) {
  if (menu == nullptr || text == nullptr) return paramErr;
  TBMenuItem item;
  item.text = QString::fromStdString(TBStringToUtf8(text));
  item.command = commandID;
  item.enabled = (attributes & kMenuItemAttrDisabled) == 0;
  item.separator = (attributes & kMenuItemAttrSeparator) != 0;
  MenuItemIndex index = AppendItem(menu, item);
  if (outIndex != nullptr) *outIndex = index;
  return noErr;
}

OSStatus SetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand commandID) {
  if (!ValidItem(menu, item)) return paramErr;
  // Nothing is applied or announced, as the action does not carry the command: Triggered reads it
  // from the item when the user chooses it.
  menu->items[item - 1].command = commandID;
  return noErr;
}

OSStatus GetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand* outCommandID) {
  if (!ValidItem(menu, item) || outCommandID == nullptr) return paramErr;
  *outCommandID = menu->items[item - 1].command;
  return noErr;
}

void CheckMenuItem(MenuRef menu, MenuItemIndex item, Boolean checked) {
  if (!ValidItem(menu, item)) return;
  menu->items[item - 1].checked = checked != 0;
  Apply(menu->items[item - 1]);
  Changed(menu);
}

Boolean IsMenuItemChecked(MenuRef menu, MenuItemIndex item) {
  return ValidItem(menu, item) && menu->items[item - 1].checked;
}

void EnableMenuItem(MenuRef menu, MenuItemIndex item) {
  if (menu != nullptr && item == 0) {
    // The items' own enabled flags stay as they are, and observers are not told.
    menu->qmenu->menuAction()->setEnabled(true);  // item 0 is the whole menu
    return;
  }
  if (!ValidItem(menu, item)) return;
  menu->items[item - 1].enabled = true;
  Apply(menu->items[item - 1]);
  Changed(menu);
}

void DisableMenuItem(MenuRef menu, MenuItemIndex item) {
  if (menu != nullptr && item == 0) {
    menu->qmenu->menuAction()->setEnabled(false);
    return;
  }
  if (!ValidItem(menu, item)) return;
  menu->items[item - 1].enabled = false;
  Apply(menu->items[item - 1]);
  Changed(menu);
}

Boolean IsMenuItemEnabled(MenuRef menu, MenuItemIndex item) {
  if (menu != nullptr && item == 0) return menu->qmenu->menuAction()->isEnabled();
  // This is the item's own flag; it can be true while the whole menu is disabled.
  return ValidItem(menu, item) && menu->items[item - 1].enabled;
}

void EnableMenuCommand(MenuRef menuOrNull, MenuCommand commandID) { SetCommandEnabled(menuOrNull, commandID, true); }

void DisableMenuCommand(MenuRef menuOrNull, MenuCommand commandID) { SetCommandEnabled(menuOrNull, commandID, false); }

OSStatus SetMenuItemHierarchicalMenu(MenuRef menu, MenuItemIndex item, MenuRef submenu) {
  if (!ValidItem(menu, item) || submenu == menu) return paramErr;
  TBMenuItem& target = menu->items[item - 1];
  if (target.separator) return paramErr;
  // The new submenu is retained before the old one is released: if both are the same menu, the
  // other order could free it in between. A null submenu just takes the present one away.
  RetainMenu(submenu);
  ReleaseMenu(target.submenu);
  target.submenu = submenu;
  target.action->setMenu(submenu != nullptr ? submenu->qmenu : nullptr);
  Changed(menu);
  return noErr;
}

MenuRef GetMenuItemHierarchicalMenu(MenuRef menu, MenuItemIndex item) {
  return ValidItem(menu, item) ? menu->items[item - 1].submenu : nullptr;
}

// The attributes are ignored. The menu starts with an empty title and one reference, which belongs
// to the caller.
OSStatus CreateNewMenu(MenuID menuID, MenuAttributes, MenuRef* outMenu) {
  if (outMenu == nullptr) return paramErr;
  *outMenu = NewMenu(menuID, QString());
  return noErr;
}

// Gives up one reference only; a menu that is still some item's submenu lives on until that item
// lets go of it.
void DisposeMenu(MenuRef menu) { ReleaseMenu(menu); }

}  // extern "C"
