// The editor window's title and the instrument's Preset pop-up name the same sound: a factory
// preset, a sound of the user's (saved, opened, reverted to, brought back by Undo) and a sound
// edited since, on the real instrument in the real editor window.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "HostFixture.h"
#include "host/SoundKeeper.h"
#include "support/Utf8.h"

namespace hosttest {
namespace {

const std::string kRealComponents = KORVANI_REAL_COMPONENTS;
constexpr AudioUnitParameterID kPreset = 0;   // the polysynth's preset pop-up
constexpr AudioUnitParameterID kCutoff = 12;  // the polysynth's "Cutoff"
constexpr SInt32 kDeepBass = 3, kGlassKeys = 5;

class SoundNameTest : public HostTest {
 public:
  SoundNameTest() { UseComponents(kRealComponents); }

  WindowRef Window() { return host->Editor()->mEditWindow->GetWindowRef(); }
  std::string Title() {
    CFStringRef title = nullptr;
    EXPECT_EQ(CopyWindowTitleAsCFString(Window(), &title), noErr);
    return testsupport::TakeUtf8(title);
  }
  ControlRef PresetPopup() {
    ControlRef popup = nullptr;
    EXPECT_EQ(TBFindControlWithParameterID(Window(), kPreset, &popup), noErr);
    return popup;
  }
  std::string PopupText() {
    CFStringRef text = nullptr;
    EXPECT_EQ(TBCopyShownControlText(PresetPopup(), &text), noErr);
    return testsupport::TakeUtf8(text);
  }
  void Choose(MenuCommand command) {
    const MenuItemIndex item = ItemWithCommand(kSoundMenuID, command);
    ASSERT_NE(item, 0) << "no item for the command";
    ASSERT_EQ(TBChooseMenuItem(GetMenuHandle(kSoundMenuID), item), noErr);
  }
  void Edit(float cutoff) {
    ASSERT_EQ(AudioUnitSetParameter(host->Instrument().Unit(), kCutoff, kAudioUnitScope_Global, 0, cutoff, 0), noErr);
  }
  void SaveAs(const std::string& name) {
    TBAnswerNextSaveFileDialog((mData.path() + "/" + name).c_str());
    Choose(kHostCommandSaveSound);
  }
  void Open(const std::string& name) {
    const std::string path = mData.path() + "/" + name + ".korvani-sound";
    const char* answer[] = {path.c_str()};
    TBAnswerNextOpenFilesDialog(answer, 1);
    Choose(kHostCommandOpenSound);
  }
  // The user picks a factory preset from the pop-up itself.
  void PickFromPopup(SInt32 preset) { ASSERT_EQ(TBSetControlValueAsUser(PresetPopup(), preset + 1), noErr); }

  ProbeHost* host = nullptr;
  testsupport::TempDir mData;
  testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mData.path().c_str()};
};

struct Step {
  const char* what;
  std::function<void(SoundNameTest*)> take;
  const char* title;  // the window's title after it
  const char* popup;  // the Preset pop-up's shown item after it
};

// The sound keeper's compare, and the editor's refresh until the pop-up shows popup (or a while
// has passed: the check after it says what it shows).
void Settle(SoundNameTest* t, const std::string& popup) {
  t->host->Sounds()->Poll();
  TBProcessEvents(0);
  for (int tries = 0; tries < 100 && t->PopupText() != popup; ++tries) TBProcessEvents(20);
}

TEST_F(SoundNameTest, TheTitleAndThePresetPopupNameTheSameSound) {
  host = StartHost();
  TBProcessEvents(20);
  const Step steps[] = {
      {"start", [](SoundNameTest*) {}, "Warm Pad — Korvani", "Warm Pad"},
      {"choose Glass Keys", [](SoundNameTest* t) { t->Choose(kHostSoundPresetCommandBase + kGlassKeys); },
       "Glass Keys — Korvani", "Glass Keys"},
      {"edit it", [](SoundNameTest* t) { t->Edit(900); }, "Glass Keys — edited — Korvani", "Glass Keys"},
      {"save it as Bright Glass", [](SoundNameTest* t) { t->SaveAs("Bright Glass"); }, "Bright Glass — Korvani",
       "Bright Glass"},
      {"edit the user's sound", [](SoundNameTest* t) { t->Edit(1200); }, "Bright Glass — edited — Korvani",
       "Bright Glass"},
      {"revert to it", [](SoundNameTest* t) { t->Choose(kHostCommandRevertSound); }, "Bright Glass — Korvani",
       "Bright Glass"},
      {"pick Deep Bass in the pop-up", [](SoundNameTest* t) { t->PickFromPopup(kDeepBass); }, "Deep Bass — Korvani",
       "Deep Bass"},
      {"undo back to the user's sound", [](SoundNameTest* t) { t->Choose(kHostCommandUndo); }, "Bright Glass — Korvani",
       "Bright Glass"},
      {"redo the preset", [](SoundNameTest* t) { t->Choose(kHostCommandRedo); }, "Deep Bass — Korvani", "Deep Bass"},
      {"choose Glass Keys from the menu", [](SoundNameTest* t) { t->Choose(kHostSoundPresetCommandBase + kGlassKeys); },
       "Glass Keys — Korvani", "Glass Keys"},
      {"open Bright Glass", [](SoundNameTest* t) { t->Open("Bright Glass"); }, "Bright Glass — Korvani",
       "Bright Glass"},
      {"pick Glass Keys, which it was made from, in the pop-up", [](SoundNameTest* t) { t->PickFromPopup(kGlassKeys); },
       "Glass Keys — Korvani", "Glass Keys"},
      {"undo back to it", [](SoundNameTest* t) { t->Choose(kHostCommandUndo); }, "Bright Glass — Korvani",
       "Bright Glass"},
      {"undo the open", [](SoundNameTest* t) { t->Choose(kHostCommandUndo); }, "Glass Keys — Korvani", "Glass Keys"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.take(this);
    Settle(this, step.popup);
    EXPECT_EQ(Title(), step.title);
    EXPECT_EQ(PopupText(), step.popup);
  }
}

// The instrument takes the host's name for the sound and gives it back until a factory preset
// is loaded; a user preset without a name is refused.
TEST_F(SoundNameTest, TheInstrumentKeepsAUserPresetsNameUntilAFactoryPresetIsLoaded) {
  host = StartHost();
  TBProcessEvents(20);
  const AudioUnit unit = host->Instrument().Unit();
  auto present = [unit] {
    AUPreset preset{0, nullptr};
    EXPECT_EQ(TBGetUnitProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, preset), noErr);
    return std::to_string(preset.presetNumber) + " " + testsupport::TakeUtf8(preset.presetName);
  };
  EXPECT_EQ(TBSetUnitProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, AUPreset{-1, nullptr}),
            kAudioUnitErr_InvalidPropertyValue);
  EXPECT_EQ(
      TBSetUnitProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, AUPreset{-1, CFSTR("")}),
      kAudioUnitErr_InvalidPropertyValue);
  EXPECT_EQ(present(), "0 Warm Pad");
  ASSERT_EQ(TBSetUnitProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0,
                              AUPreset{-1, CFSTR("Bright Glass")}),
            noErr);
  EXPECT_EQ(present(), "-1 Bright Glass");
  Edit(700);
  EXPECT_EQ(present(), "-1 Bright Glass") << "an edit keeps the name";
  // A program change in render loads a factory preset.
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0xC0, kDeepBass, 0, 0), noErr);
  RenderCycle(host);
  EXPECT_EQ(present(), std::to_string(kDeepBass) + " Deep Bass");
}

}  // namespace
}  // namespace hosttest
