// Control kinds an interface file may name. Each kind's factory builds the control from the
// settings object of one entry of a window's "controls" list.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "toolbox/Controls.h"

namespace tb::ui {

// Returns the new control, or null with a sentence in error saying what is wrong with the
// settings (the caller adds the file and the place in it).
using NibControlFactory =
    std::function<ControlRef(WindowRef window, const Rect& bounds, const nlohmann::json& settings, std::string& error)>;

// Registers a kind under its name in the file ("dataBrowser"); a later registration of the
// same name replaces the earlier one. Callable from a static initialiser.
void RegisterNibControlKind(const char* kind, NibControlFactory factory);
// The factory of a kind, or null.
const NibControlFactory* FindNibControlKind(const std::string& kind);

// Registers a kind at static initialisation: static tb::ui::NibControlKindRegistration r("x", f);
struct NibControlKindRegistration {
  NibControlKindRegistration(const char* kind, NibControlFactory factory) {
    RegisterNibControlKind(kind, std::move(factory));
  }
};

}  // namespace tb::ui
