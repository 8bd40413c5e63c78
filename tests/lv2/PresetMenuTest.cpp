// Every factory preset of an instrument with hundreds is reachable from the Sound menu: in one
// submenu per LV2 preset bank (ZynAddSubFX: 1,150 presets in its banks).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Lv2Fixture.h"
#include "host/HostCommands.h"
#include "host/MusicDeviceHosting.h"
#include "support/TempDir.h"
#include "toolbox/Menus.h"
#include "toolbox/StringUtf8.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingUI.h"
#include "toolbox/testing/TestingMIDI.h"
#include "toolbox/testing/TestingPreferences.h"

namespace {

class Host : public MusicDeviceHosting {};

struct PresetItem {
  MenuRef menu;
  MenuItemIndex item;
  std::string submenu;  // the title of the submenu it is in; empty at the top
};

// The preset items of the menu and its submenus, by command.
void CollectPresets(MenuRef menu, const std::string& title, std::map<MenuCommand, PresetItem>* found,
                    std::vector<std::string>* submenus) {
  for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) {
    if (MenuRef sub = GetMenuItemHierarchicalMenu(menu, i)) {
      CFStringRef text = nullptr;
      CopyMenuItemTextAsCFString(menu, i, &text);
      const std::string name = TBStringToUtf8(text);
      if (text) CFRelease(text);
      submenus->push_back(name);
      CollectPresets(sub, name, found, submenus);
      continue;
    }
    MenuCommand command = 0;
    GetMenuItemCommandID(menu, i, &command);
    if (command - kHostSoundPresetCommandBase < kHostSoundPresetCommandCount) (*found)[command] = {menu, i, title};
  }
}

TEST(PresetMenuTest, ZynAddSubFXsPresetsAreAllInTheSoundMenusBankSubmenusAndTheLastOneIsChosenThere) {
  const ComponentDescription zyn = lv2test::FindInstrument("ZynAddSubFX");
  if (zyn.componentType == 0) GTEST_SKIP() << "zynaddsubfx-lv2 is not installed (scripts/install-deps.sh)";
  testsupport::TempDir config, data;
  testsupport::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
  testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().c_str()};
  testsupport::ScopedEnv audio{"KORVANI_AUDIO_BACKENDS", "null"};
  testsupport::ScopedEnv midi{"KORVANI_MIDI_BACKENDS", "virtual"};
  TBPreferencesReload();
  TBMIDIReset();
  TBResetAudioHardware();
  auto* host = new Host;  // never deleted: the application object's destructor ends the process
  host->Start({{}, true, false});
  const SInt32 index = host->Instrument().List().IndexOf(zyn);
  ASSERT_GE(index, 1);
  ASSERT_TRUE(host->HandleCommand(kHostInstrumentCommandBase + static_cast<UInt32>(index)));
  ASSERT_EQ(host->Instrument().Current()->componentSubType, zyn.componentSubType);

  std::map<MenuCommand, PresetItem> found;
  std::vector<std::string> submenus;
  CollectPresets(GetMenuHandle(kSoundMenuID), "", &found, &submenus);
  EXPECT_EQ(found.size(), 1150u);
  EXPECT_EQ(found.begin()->first, kHostSoundPresetCommandBase);
  EXPECT_EQ(found.rbegin()->first, kHostSoundPresetCommandBase + 1149);
  // One submenu a bank, by the bank's name; none of the presets at the top.
  EXPECT_GT(submenus.size(), 20u);
  EXPECT_NE(std::find(submenus.begin(), submenus.end(), "Arpeggios"), submenus.end());
  for (const auto& [command, item] : found) EXPECT_FALSE(item.submenu.empty()) << command;

  // The last preset by number, chosen in its submenu as a user does.
  const PresetItem last = found.rbegin()->second;
  ASSERT_EQ(TBChooseMenuItem(last.menu, last.item), noErr);
  AUPreset preset{-1, nullptr};
  UInt32 size = sizeof preset;
  ASSERT_EQ(AudioUnitGetProperty(host->Instrument().Unit(), kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0,
                                 &preset, &size),
            noErr);
  if (preset.presetName) CFRelease(preset.presetName);
  EXPECT_EQ(preset.presetNumber, 1149);
  EXPECT_TRUE(IsMenuItemChecked(last.menu, last.item));
  TBResetAudioHardware();
}

}  // namespace
