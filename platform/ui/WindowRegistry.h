// The windows that exist, in front-to-back order, and what closing one by the user does.
#pragma once

#include "toolbox/Windows.h"

namespace tb::ui {

void RegisterWindow(WindowRef window);
void UnregisterWindow(WindowRef window);
void BringToFront(WindowRef window);
// The close box was clicked: sends the window-close event; when that leaves no visible window,
// sends 'quit' to the application so that the program ends in order.
void UserClosedWindow(WindowRef window);

}  // namespace tb::ui
