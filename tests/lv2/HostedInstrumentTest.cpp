// Real instruments in the host: every factory preset of one with hundreds is reachable from the
// Sound menu, in one submenu per LV2 preset bank (ZynAddSubFX: 1,150 presets in its banks); one
// with more outputs than the device has channels is mixed down, and the status line says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Lv2Fixture.h"
#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "host/HostCommands.h"
#include "host/MusicDeviceHosting.h"
#include "support/TempDir.h"
#include "toolbox/AudioMonitor.h"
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

class HostedInstrumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TBPreferencesReload();
    TBMIDIReset();
    TBResetAudioHardware();
  }
  void TearDown() override { TBResetAudioHardware(); }

  // The host started, the instrument of this name chosen from the Instrument menu's command.
  Host* StartWith(const ComponentDescription& instrument) {
    auto* host = new Host;  // never deleted: the application object's destructor ends the process
    host->Start({{}, true, false});
    const SInt32 index = host->Instrument().List().IndexOf(instrument);
    EXPECT_GE(index, 1);
    if (index < 1 || !host->HandleCommand(kHostInstrumentCommandBase + static_cast<UInt32>(index))) return nullptr;
    EXPECT_EQ(host->Instrument().Current()->componentSubType, instrument.componentSubType);
    return host;
  }

  testsupport::TempDir config, data;
  testsupport::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
  testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().c_str()};
  testsupport::ScopedEnv audio{"KORVANI_AUDIO_BACKENDS", "null"};
  testsupport::ScopedEnv midi{"KORVANI_MIDI_BACKENDS", "virtual"};
};

TEST_F(HostedInstrumentTest, ZynAddSubFXsPresetsAreAllInTheSoundMenusBankSubmenusAndTheLastOneIsChosenThere) {
  const ComponentDescription zyn = lv2test::FindInstrument("ZynAddSubFX");
  if (zyn.componentType == 0) GTEST_SKIP() << "zynaddsubfx-lv2 is not installed (scripts/install-deps.sh)";
  Host* host = StartWith(zyn);
  ASSERT_NE(host, nullptr);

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
}

TEST_F(HostedInstrumentTest, NineOutputsOnATwoChannelDeviceAreMixedDownAndTheStatusLineSaysSo) {
  const ComponentDescription drums = lv2test::FindInstrument("Black Pearl Drumkit Multi");
  if (drums.componentType == 0) GTEST_SKIP() << "avldrums.lv2 is not installed (scripts/install-deps.sh)";
  Host* host = StartWith(drums);
  ASSERT_NE(host, nullptr);
  UInt32 inputs = 0, device = 0;
  ASSERT_EQ(TBOutputUnitGetChannels(host->Instrument().OutputUnit(), &inputs, &device), noErr);
  EXPECT_EQ(inputs, 9u);
  EXPECT_EQ(device, 2u);
  ASSERT_NE(host->Editor()->mEditWindow->GetNotice(), nullptr);
  EXPECT_EQ(TBStringToUtf8(host->Editor()->mEditWindow->GetNotice()),
            "Black Pearl Drumkit Multi's 9 outputs are mixed down to the device's 2 channels; the meter and the "
            "recorder take the mix.");
}

}  // namespace
