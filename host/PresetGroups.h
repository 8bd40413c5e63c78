// How the Sound menu shows an instrument's factory presets: flat when there are few, else in
// submenus, one a bank where the instrument has banks, else runs of at most kMostInGroup by name.
#pragma once

#include <string>
#include <vector>

struct PresetGroup {
  std::string title;         // the submenu's title; empty for the presets shown flat
  std::vector<int> presets;  // numbers into the names, in the order shown
};

constexpr size_t kMostInPresetGroup = 32;

// banks is empty or holds each preset's bank ("" for none: those go to a group "Other", last).
std::vector<PresetGroup> GroupPresets(const std::vector<std::string>& names, const std::vector<std::string>& banks);
