// Reading and checking an interface file ("<name>.nib.json") into a model of named menu bars
// and windows. Nothing is built here; Nib.cpp makes menus and windows from the model.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "toolbox/Controls.h"

namespace tb::ui {

struct NibMenuItem {
  std::string title;
  MenuCommand command = 0;
  bool checked = false;
  bool enabled = true;
  bool separator = false;
  std::string shortcut;
};

struct NibMenu {
  MenuID id = 0;
  std::string title;
  std::vector<NibMenuItem> items;
};

struct NibMenuBar {
  std::vector<NibMenu> menus;
};

// Its members move without throwing; clang-tidy sees the JSON value's invariant assertion, which
// compiles to nothing in a release build.
struct NibControl {  // NOLINT(bugprone-exception-escape)
  std::string kind;
  std::string path;  // its place in the file, as a JSON pointer
  bool hasID = false;
  ControlID id{0, 0};
  Rect bounds{0, 0, 0, 0};
  nlohmann::json settings;  // the entry's "settings" object (empty when absent)
  std::vector<NibControl> children;
};

struct NibWindow {
  std::string title;
  int width = 0;
  int height = 0;
  bool closeBox = true;
  bool resizable = false;
  bool menuBar = false;
  std::string path;
  std::vector<NibControl> controls;
};

struct NibModel {
  std::string file;
  std::map<std::string, NibMenuBar> menuBars;
  std::map<std::string, NibWindow> windows;
};

// Parses and checks text as an interface file. On failure returns null and sets error to one
// line "<file>:<line>:<column>: <what>" or "<file>: at <JSON pointer>: <what>".
std::unique_ptr<NibModel> ReadNib(std::string_view text, const std::string& fileName, std::string& error);

// The built-in kinds' names in the file.
bool IsBuiltinNibControlKind(const std::string& kind);

}  // namespace tb::ui
