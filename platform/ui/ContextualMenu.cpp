// Right-clicks on controls (kEventControlContextualMenuClick) and pop-up menus (PopUpMenuSelect).
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QWidget>

#include <optional>

#include "process/Application.h"
#include "toolbox/Menus.h"
#include "ui/ContextualMenu.h"
#include "ui/ControlImpl.h"
#include "ui/MenuImpl.h"

namespace tb::ui {
namespace {

// Lets controls claim right-clicks before Qt handles them, and runs pop-up menus down to a packed
// result. PopUpMenuSelect notes the offered items in gLastItems, then takes its pick either from
// gAnswer, which is set beforehand and used once, or from a PopUpChoice that gPopUp exposes while
// the menu is open. WatchContextualClicks installs the application-wide filter once, and does
// nothing until an application exists.
PopUpChoice* gPopUp = nullptr;
std::optional<MenuItemIndex> gAnswer;
std::vector<PopUpItem> gLastItems;

// The control under a right-click hears of it first; a handler that takes the event (a view,
// the window's owner) shows its menu.
class ContextualClicks : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ContextMenu) return false;
    // Climbs from the clicked widget to the nearest live control and stops there. noErr swallows
    // the click; any other status lets Qt deliver it as usual.
    for (auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr; widget = widget->parentWidget()) {
      ControlRef control = ControlForWidget(widget);
      if (control == nullptr) continue;
      return SendControlEvent(control, kEventControlContextualMenuClick) == noErr;
    }
    return false;
  }
};

}  // namespace

PopUpChoice* CurrentPopUp() { return gPopUp; }

void WatchContextualClicks() {
  static ContextualClicks* filter = nullptr;
  if (filter != nullptr || qApp == nullptr) return;
  filter = new ContextualClicks;
  qApp->installEventFilter(filter);
}

void AnswerNextPopUpMenu(MenuItemIndex item) { gAnswer = item; }

const std::vector<PopUpItem>& LastPopUpMenuItems() { return gLastItems; }

}  // namespace tb::ui

using namespace tb::ui;

extern "C" SInt32 PopUpMenuSelect(MenuRef menu, short top, short left, short popUpItem) {
  if (menu == nullptr) return 0;
  gLastItems.clear();
  for (const TBMenuItem& item : menu->items) gLastItems.push_back({item.separator ? QString() : item.text, item.enabled});
  MenuItemIndex chosen = 0;
  if (gAnswer) {
    chosen = *gAnswer;
    gAnswer.reset();
    // Items count from 1, so with a separator in second place an answer of 2 becomes 0. The range
    // is tested before the indexing.
    if (chosen < 1 || chosen > menu->items.size() || menu->items[chosen - 1].separator || !menu->items[chosen - 1].enabled)
      chosen = 0;
  } else {
    tb::process::EnsureApplication();
    // Nobody could answer a pop-up on the offscreen platform: it would wait for ever.
    if (!tb::process::HasRealDisplay()) return 0;
    PopUpChoice choice;
    gPopUp = &choice;
    // Two negative coordinates mean the mouse position; a single negative one is used as given.
    const QPoint at = top < 0 && left < 0 ? QCursor::pos() : QPoint(left, top);
    QAction* over = popUpItem >= 1 && popUpItem <= static_cast<short>(menu->items.size())
                        ? menu->items[popUpItem - 1].action
                        : nullptr;
    menu->qmenu->exec(at, over);
    gPopUp = nullptr;
    chosen = choice.item;
  }
  // The menu id goes in the high half, the item in the low: id 128 and item 3 give 0x00800003.
  return chosen != 0 ? static_cast<SInt32>(static_cast<UInt32>(menu->id) << 16 | chosen) : 0;
}
