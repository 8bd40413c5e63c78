// Pop-up menus answered ahead of time (by the testing library), and what the last one offered.
#pragma once

#include <QString>
#include <vector>

#include "toolbox/Menus.h"

namespace tb::ui {

struct PopUpItem {
  QString text;  // empty for a separator
  bool enabled;
};

// The next PopUpMenuSelect chooses this item (0: none) without showing itself.
void AnswerNextPopUpMenu(MenuItemIndex item);
const std::vector<PopUpItem>& LastPopUpMenuItems();

}  // namespace tb::ui
