/*
 * Sorts preset numbers into titled groups for a menu. GroupPresets picks the form: by bank when at
 * least one preset names one, in runs by name when the list is too long, otherwise a single
 * untitled group. The names are not moved; the groups hold indexes into the caller's list.
 */
#include "host/PresetGroups.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <numeric>

namespace {

bool LessText(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

// The numbers of the presets, by name (the number breaks a tie).
std::vector<int> ByName(const std::vector<std::string>& names, std::vector<int> numbers) {
  // Equal names keep their incoming order, which is by number because both callers pass ascending
  // numbers.
  std::stable_sort(numbers.begin(), numbers.end(), [&](int a, int b) { return LessText(names[a], names[b]); });
  return numbers;
}

std::vector<PresetGroup> ByBank(const std::vector<std::string>& names, const std::vector<std::string>& banks) {
  // The map compares without regard to case, so "Bass" and "bass" share one group, titled by
  // whichever comes first.
  std::map<std::string, std::vector<int>, decltype(&LessText)> members(&LessText);
  std::vector<int> other;
  for (int i = 0; i < static_cast<int>(names.size()); ++i) (banks[i].empty() ? other : members[banks[i]]).push_back(i);
  std::vector<PresetGroup> groups;
  for (auto& [bank, numbers] : members) groups.push_back({bank, ByName(names, std::move(numbers))});
  if (!other.empty()) groups.push_back({"Other", ByName(names, std::move(other))});
  return groups;
}

std::vector<PresetGroup> ByRuns(const std::vector<std::string>& names) {
  std::vector<int> all(names.size());
  std::iota(all.begin(), all.end(), 0);
  all = ByName(names, std::move(all));
  std::vector<PresetGroup> groups;
  // 70 presets give runs of 32, 32 and 6, each titled with its first and last name.
  for (size_t first = 0; first < all.size(); first += kMostInPresetGroup) {
    const size_t end = std::min(all.size(), first + kMostInPresetGroup);
    PresetGroup group{names[all[first]] + " – " + names[all[end - 1]], {all.begin() + first, all.begin() + end}};
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace

std::vector<PresetGroup> GroupPresets(const std::vector<std::string>& names, const std::vector<std::string>& banks) {
  // The size check also protects ByBank, which reads banks at each index of names.
  if (banks.size() == names.size() && std::any_of(banks.begin(), banks.end(), [](auto& b) { return !b.empty(); }))
    return ByBank(names, banks);
  if (names.size() > kMostInPresetGroup) return ByRuns(names);
  std::vector<int> all(names.size());
  std::iota(all.begin(), all.end(), 0);
  return names.empty() ? std::vector<PresetGroup>{} : std::vector<PresetGroup>{{std::string(), all}};
}
