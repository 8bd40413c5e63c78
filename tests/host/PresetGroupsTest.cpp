// How the Sound menu groups an instrument's factory presets.
#include <gtest/gtest.h>

#include "host/PresetGroups.h"

namespace {

// Feeds GroupPresets lists of names, with or without a bank name for each, and checks the titled
// groups that come back. A group holds indices into the list of names, not the names, so the tests
// look names up again to check their order.
std::vector<std::string> Numbered(const std::string& stem, int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back(stem + " " + std::to_string(i));
  return names;
}

TEST(PresetGroupsTest, FewPresetsAreFlatInTheirOwnOrder) {
  // Exactly the limit, the largest list that still stays in one untitled group.
  const std::vector<std::string> names = Numbered("Slot", kMostInPresetGroup);
  const std::vector<PresetGroup> groups = GroupPresets(names, {});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].title, "");
  ASSERT_EQ(groups[0].presets.size(), kMostInPresetGroup);
  for (int i = 0; i < static_cast<int>(kMostInPresetGroup); ++i) EXPECT_EQ(groups[0].presets[i], i);
  EXPECT_TRUE(GroupPresets({}, {}).empty());
}

TEST(PresetGroupsTest, ManyPresetsWithoutBanksComeInRunsOfAtMost32ByNameEachPresetOnce) {
  std::vector<std::string> names;
  // The first letter moves on by 7 each time (a0, h1, o2, v3, c4), so the order of the list is not
  // the order of the names. The number keeps every name unique.
  for (int i = 0; i < 70; ++i)
    names.push_back(std::string(1, static_cast<char>('a' + (i * 7) % 26)) + std::to_string(i));
  const std::vector<PresetGroup> groups = GroupPresets(names, {});
  // Two groups hold at most 64 of the 70 presets, so a third is needed.
  ASSERT_EQ(groups.size(), 3u);
  std::vector<int> seen;
  std::string previous;
  for (const PresetGroup& group : groups) {
    EXPECT_LE(group.presets.size(), kMostInPresetGroup);
    EXPECT_EQ(group.title, names[group.presets.front()] + " – " + names[group.presets.back()]);
    for (int p : group.presets) {
      // The previous name is carried from group to group, so the order is checked across their
      // borders too.
      EXPECT_LE(previous, names[p]);
      previous = names[p];
      seen.push_back(p);
    }
  }
  // Once sorted, the indices must be exactly 0 to 69, which rules out a preset lost or listed
  // twice.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), names.size());
  for (int i = 0; i < 70; ++i) EXPECT_EQ(seen[i], i);
}

TEST(PresetGroupsTest, BanksGiveOneGroupEachByNameAndPresetsInNoBankGoUnderOtherLast) {
  const std::vector<std::string> names{"Pad b", "Lead", "Pad a", "Loose", "Bass"};
  const std::vector<std::string> banks{"pads", "Leads", "pads", "", "Leads"};
  const std::vector<PresetGroup> groups = GroupPresets(names, banks);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].title, "Leads");
  // Sorted by name within the bank: Bass (4) comes before Lead (1).
  EXPECT_EQ(groups[0].presets, (std::vector<int>{4, 1}));
  EXPECT_EQ(groups[1].title, "pads");
  EXPECT_EQ(groups[1].presets, (std::vector<int>{2, 0}));
  EXPECT_EQ(groups[2].title, "Other");
  EXPECT_EQ(groups[2].presets, (std::vector<int>{3}));
  // Banks that do not match the presets are not trusted.
  EXPECT_EQ(GroupPresets(names, {"x"}).size(), 1u);
}

}  // namespace
