// Undo and Redo over the sound, on the real instrument in the real editor window: every kind of
// step (a preset chosen, a sound opened, a knob and a picture dragged, a value typed, a MIDI
// controller learnt and forgotten, Revert) is undone and redone whole, the Sound menu naming it,
// and Ctrl+Z and Ctrl+Shift+Z pressed in the window do the same.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "HostFixture.h"
#include "host/SoundKeeper.h"
#include "support/Utf8.h"
#include "toolbox/MIDILearn.h"

namespace hosttest {
namespace {

const std::string kRealComponents = KORVANI_REAL_COMPONENTS;
constexpr AudioUnitParameterID kCutoff = 12;  // the polysynth's "Cutoff"
constexpr AudioUnitParameterID kAmpSustain = 24;
constexpr ControlID kAmpEnvelopeGraph = {'Kwvg', 6};
constexpr SInt32 kGlassKeys = 5;

// The steps below act on the fixture as the user would act on the program.
class UndoTest : public HostTest {
 public:
  UndoTest() { UseComponents(kRealComponents); }
  using HostTest::RenderCycle;

  WindowRef Window() { return host->Editor()->mEditWindow->GetWindowRef(); }
  AudioUnit Unit() { return host->Instrument().Unit(); }
  float Param(AudioUnitParameterID id) {
    AudioUnitParameterValue value = NAN;
    EXPECT_EQ(AudioUnitGetParameter(Unit(), id, kAudioUnitScope_Global, 0, &value), noErr);
    return value;
  }
  void SetValue(AudioUnitParameterID id, float value) {
    ASSERT_EQ(AudioUnitSetParameter(Unit(), id, kAudioUnitScope_Global, 0, value, 0), noErr);
  }
  std::string Title() {
    CFStringRef title = nullptr;
    EXPECT_EQ(CopyWindowTitleAsCFString(Window(), &title), noErr);
    return testsupport::TakeUtf8(title);
  }
  void Choose(MenuCommand command) {
    const MenuItemIndex item = ItemWithCommand(kSoundMenuID, command);
    ASSERT_NE(item, 0) << "no item for the command";
    ASSERT_EQ(TBChooseMenuItem(GetMenuHandle(kSoundMenuID), item), noErr);
  }
  ControlRef Knob(AudioUnitParameterID id) {
    ControlRef knob = nullptr;
    EXPECT_EQ(TBFindControlWithParameterID(Window(), id, &knob), noErr);
    return knob;
  }
  // What the user hears and sees of the sound: the title, a few parameters, the links.
  std::string Sound() {
    TBMIDIControllerLink links[kTBMaxMIDIControllerLinks];
    UInt32 count = kTBMaxMIDIControllerLinks;
    EXPECT_EQ(TBAudioUnitCopyMIDIControllerLinks(Unit(), links, &count), noErr);
    std::ostringstream text;
    text << Title() << " | cutoff " << Param(kCutoff) << " | sustain " << Param(kAmpSustain) << " | links " << count;
    return text.str();
  }
  std::string UndoItem() { return MenuTitles(kSoundMenuID)[0]; }
  std::string RedoItem() { return MenuTitles(kSoundMenuID)[1]; }

  ProbeHost* host = nullptr;
  testsupport::TempDir mData;
  testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mData.path().c_str()};
};

// The mouse pressed on a control's middle, moved up in steps with the sound compared between
// them (as its timer does while the user drags), and let go.
void DragUp(WindowRef window, ControlRef control, SoundKeeper* sounds) {
  Rect bounds{};
  GetControlBounds(control, &bounds);
  const SInt16 x = static_cast<SInt16>((bounds.left + bounds.right) / 2);
  const SInt16 y = static_cast<SInt16>((bounds.top + bounds.bottom) / 2);
  ASSERT_EQ(TBMouseAsUser(window, x, y, 0), noErr);
  for (int step = 1; step <= 4; ++step) {
    ASSERT_EQ(TBMouseAsUser(window, x, static_cast<SInt16>(y - step * 12), 1), noErr);
    sounds->Poll();
  }
  ASSERT_EQ(TBMouseAsUser(window, x, static_cast<SInt16>(y - 48), 2), noErr);
}

struct Step {
  const char* name;
  std::function<void(UndoTest*)> before;  // makes the sound the step starts from
  std::function<void(UndoTest*)> take;    // the user's step
  const char* undoItem;
};

void PrintTo(const Step& step, std::ostream* out) { *out << step.name; }

class UndoStepTest : public UndoTest, public ::testing::WithParamInterface<Step> {};

TEST_P(UndoStepTest, UndoGoesBackOneWholeStepAndRedoForward) {
  const Step& step = GetParam();
  host = StartHost();
  TBProcessEvents(20);
  EXPECT_EQ(UndoItem(), "Undo");
  EXPECT_FALSE(IsMenuItemEnabled(GetMenuHandle(kSoundMenuID), 1)) << "nothing to undo at start";
  if (step.before) step.before(this);
  host->Sounds()->Poll();
  const std::string before = Sound();
  step.take(this);
  host->Sounds()->Poll();
  const std::string after = Sound();
  ASSERT_NE(before, after) << "the step changed nothing";
  EXPECT_EQ(UndoItem(), step.undoItem);
  EXPECT_EQ(RedoItem(), "Redo");

  Choose(kHostCommandUndo);
  EXPECT_EQ(Sound(), before);
  EXPECT_EQ(RedoItem(), std::string("Redo") + (step.undoItem + 4));
  host->Sounds()->Poll();
  EXPECT_EQ(RedoItem(), std::string("Redo") + (step.undoItem + 4)) << "the compare after an undo is no new step";

  Choose(kHostCommandRedo);
  EXPECT_EQ(Sound(), after);
  EXPECT_EQ(UndoItem(), step.undoItem);
  EXPECT_EQ(RedoItem(), "Redo");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UndoStepTest,
    ::testing::Values(
        Step{"APresetChosenOverAnEditedSound", [](UndoTest* t) { t->SetValue(kCutoff, 632); },
             [](UndoTest* t) { t->Choose(kHostSoundPresetCommandBase + kGlassKeys); }, "Undo Preset Glass Keys"},
        Step{"ASoundOpened",
             [](UndoTest* t) {
               t->SetValue(kCutoff, 900);
               TBAnswerNextSaveFileDialog((t->mData.path() + "/Dark").c_str());
               t->Choose(kHostCommandSaveSound);
               t->SetValue(kCutoff, 632);
             },
             [](UndoTest* t) {
               const std::string path = t->mData.path() + "/Dark.korvani-sound";
               const char* answer[] = {path.c_str()};
               TBAnswerNextOpenFilesDialog(answer, 1);
               t->Choose(kHostCommandOpenSound);
             },
             "Undo Open Dark"},
        Step{"AKnobDragged", nullptr, [](UndoTest* t) { DragUp(t->Window(), t->Knob(kCutoff), t->host->Sounds()); },
             "Undo Cutoff"},
        Step{"AnEnvelopePointDragged", nullptr,
             [](UndoTest* t) {
               ControlRef graph = nullptr;
               ASSERT_EQ(GetControlByID(t->Window(), &kAmpEnvelopeGraph, &graph), noErr);
               TBEnvelopeShape shape{};
               ASSERT_EQ(GetControlData(graph, 0, kTBEnvelopeShapeTag, sizeof shape, &shape, nullptr), noErr);
               Rect b{};
               GetControlBounds(graph, &b);
               // The sustain's end (a quarter after the decay's, each time on the graph's logarithmic
               // scale), at the sustain's height: dragged down.
               const double inset = kTBPictureInset;
               const double width = b.right - b.left - 2 * inset, height = b.bottom - b.top - 2 * inset;
               auto along = [&](double seconds) {
                 return width / 4 * std::log(seconds / shape.minTime) / std::log(double{shape.maxTime} / shape.minTime);
               };
               const auto x = static_cast<float>(inset + along(shape.attack) + along(shape.decay) + width / 4);
               const auto y = static_cast<float>(inset + height * (1 - shape.sustain));
               ASSERT_EQ(TBDragControl(graph, x, y, x, y + static_cast<float>(height / 5), false), noErr);
             },
             "Undo Amp Sustain"},
        Step{"AValueTyped", nullptr,
             [](UndoTest* t) {
               ASSERT_EQ(TBFocusControl(t->Knob(kCutoff)), noErr);
               ASSERT_EQ(TBPressKeys(t->Window(), "Return"), noErr);
               ASSERT_EQ(TBTypeText(t->Window(), "632 Hz"), noErr);
               ASSERT_EQ(TBPressKeys(t->Window(), "Return"), noErr);
               TBProcessEvents(10);
             },
             "Undo Cutoff"},
        Step{"AControllerLearnt", nullptr,
             [](UndoTest* t) {
               ASSERT_EQ(TBChooseContextMenuItem(t->Knob(kCutoff), 2), noErr);  // Learn MIDI Controller
               TBProcessEvents(10);
               ASSERT_EQ(MusicDeviceMIDIEvent(t->host->Instrument().Unit(), 0xB0, 74, 0, 0), noErr);
               t->RenderCycle(t->host);
               TBProcessEvents(10);
             },
             "Undo Learn MIDI Controller"},
        Step{"AControllerForgotten",
             [](UndoTest* t) {
               ASSERT_EQ(TBAudioUnitLinkMIDIController(t->host->Instrument().Unit(), 0, 74, kCutoff), noErr);
             },
             [](UndoTest* t) {
               ASSERT_EQ(TBChooseContextMenuItem(t->Knob(kCutoff), 3), noErr);  // Forget MIDI Controller
               TBProcessEvents(10);
             },
             "Undo Forget MIDI Controller"},
        Step{"Revert", [](UndoTest* t) { t->SetValue(kCutoff, 632); },
             [](UndoTest* t) { t->Choose(kHostCommandRevertSound); }, "Undo Revert to Saved"}),
    [](const ::testing::TestParamInfo<Step>& info) { return std::string(info.param.name); });

// A drag is one step however many compares it spans, and the steps go back one by one.
TEST_F(UndoTest, StepsGoBackInTurnAndANewStepAfterUndoLeavesNothingToRedo) {
  host = StartHost();
  TBProcessEvents(20);
  const std::string start = Sound();
  DragUp(Window(), Knob(kCutoff), host->Sounds());
  const std::string dragged = Sound();
  Choose(kHostSoundPresetCommandBase + kGlassKeys);
  ASSERT_EQ(UndoItem(), "Undo Preset Glass Keys");
  Choose(kHostCommandUndo);
  EXPECT_EQ(Sound(), dragged);
  EXPECT_EQ(UndoItem(), "Undo Cutoff");
  Choose(kHostCommandUndo);
  EXPECT_EQ(Sound(), start) << "the whole drag is one step";
  EXPECT_EQ(UndoItem(), "Undo");
  EXPECT_EQ(RedoItem(), "Redo Cutoff");

  SetValue(kCutoff, 2000);
  host->Sounds()->Poll();
  EXPECT_EQ(RedoItem(), "Redo") << "an edit after an undo starts a new history";
  EXPECT_EQ(UndoItem(), "Undo Cutoff");
}

// The keys as the user presses them in the editor window: Ctrl+Z brings back the sound a
// preset replaced, Ctrl+Shift+Z the preset again.
TEST_F(UndoTest, CtrlZInTheWindowUndoesAPresetChoiceAndCtrlShiftZRedoesIt) {
  host = StartHost();
  TBProcessEvents(20);
  SetValue(kCutoff, 632);
  host->Sounds()->Poll();
  ASSERT_EQ(Title(), "Warm Pad — edited — Korvani");
  Choose(kHostSoundPresetCommandBase + kGlassKeys);
  ASSERT_EQ(Title(), "Glass Keys — Korvani");

  ASSERT_EQ(TBPressKeys(Window(), "Ctrl+Z"), noErr);
  TBProcessEvents(0);
  EXPECT_EQ(Title(), "Warm Pad — edited — Korvani");
  EXPECT_FLOAT_EQ(Param(kCutoff), 632);
  ASSERT_EQ(TBPressKeys(Window(), "Ctrl+Shift+Z"), noErr);
  TBProcessEvents(0);
  EXPECT_EQ(Title(), "Glass Keys — Korvani");
  EXPECT_NE(Param(kCutoff), 632);
}

}  // namespace
}  // namespace hosttest
