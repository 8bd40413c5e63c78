// The editor views in a real window: the instrument's own panel and the generic view, built
// from the instrument, following its parameters both ways, resizing, and their screenshots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Display.h"
#include "support/TempDir.h"
#include "support/Utf8.h"
#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingUI.h"

namespace {

using testsupport::ScopedEnv;

// Controls are looked up in the window by signature and ID. Both signatures number their controls
// as parameter ID plus one, so the cutoff, parameter 12, has its knob at {'Kwvp', 13} and its
// readout at {'Kwvr', 13}. The panel itself (1000), the advanced button (1001) and the advanced
// section (1002) share the first signature.
constexpr OSType kControls = 'Kwvp', kReadouts = 'Kwvr';
// These are the instrument's own parameter IDs. They count from 0 while control IDs count from 1,
// so lookups below add one and calls to the unit do not.
constexpr AudioUnitParameterID kPreset = 0, kOsc1Wave = 1, kCutoff = 12, kResonance = 13, kVolume = 34;

using testsupport::TakeUtf8;

// Counts bounds changes of one control. The handler is static because the event manager calls a
// plain function, and it gets back to its counter through the user data pointer given at
// installation.
struct Records {
  int boundsChanged = 0;
  static OSStatus OnBounds(EventHandlerCallRef, EventRef event, void* data) {
    if (GetEventKind(event) == kEventControlBoundsChanged) ++static_cast<Records*>(data)->boundsChanged;
    // Answering "not handled" lets the event travel on to the other handlers, so counting does not
    // alter what the view does with it.
    return eventNotHandledErr;
  }
};

// Each test gets a fresh nib, window and instrument from SetUp, but no view: a test opens the view
// it wants with OpenOwnView or OpenView. The helpers then work on the members, so a test that puts
// another component into unit can go on using them unchanged.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TBRescanComponents();
    ASSERT_EQ(CreateNibReference(CFSTR("synthtest"), &nib), noErr);
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("ViewWindow"), &window), noErr);
    // Zero flags and a zero mask leave the component flags out of the match, so type, subtype and
    // manufacturer decide it.
    ComponentDescription d{'aumu', 'Kwvp', 'Kwv0', 0, 0};
    Component c = FindNextComponent(nullptr, &d);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(OpenAComponent(c, &unit), noErr);
  }
  // Runs even when an assertion stopped SetUp half way, hence the null checks. The view goes first
  // because it was created on both the window and the unit. A test that closes the view itself has
  // to set the member to null, or it would be closed a second time here.
  void TearDown() override {
    if (view) CloseComponent(view);
    if (window) DisposeWindow(window);
    if (unit) CloseComponent(unit);
    if (nib) DisposeNibReference(nib);
    TBProcessEvents(0);
  }

  // Opens the view named by the description inside the window's root control, as the editor
  // window does, and fits the window to it.
  void OpenView(ComponentDescription d) {
    Component c = FindNextComponent(nullptr, &d);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(OpenAComponent(c, &view), noErr);
    ControlRef root = nullptr;
    ASSERT_EQ(GetRootControl(window, &root), noErr);
    Rect r{};
    GetControlBounds(root, &r);
    // Right and bottom serve as width and height, which holds for a root control whose bounds
    // start at 0,0. They are the size offered to the view; the size it really took is read back by
    // Fit.
    const Float32Point location{0, 0}, size{static_cast<Float32>(r.right), static_cast<Float32>(r.bottom)};
    ASSERT_EQ(AudioUnitCarbonViewCreate(view, unit, window, root, &location, &size, &viewControl), noErr);
    ASSERT_NE(viewControl, nullptr);
    Fit();
  }
  void OpenOwnView() {
    ComponentDescription d{};
    UInt32 size = sizeof d;
    // The buffer holds a single description and size says so on the way in, so the call has room
    // for one view component, which is the one opened.
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, &d, &size),
              noErr);
    OpenView(d);
  }
  // Gives the window the width and height the view control has now. It has to be called again
  // after the advanced button has changed the view's height, otherwise the window keeps its old
  // size and a screenshot would not match the view.
  void Fit() {
    const Rect b = Bounds(viewControl);
    SizeWindow(window, static_cast<short>(b.right - b.left), static_cast<short>(b.bottom - b.top), true);
  }
  static Rect Bounds(ControlRef c) {
    Rect r{};
    GetControlBounds(c, &r);
    return r;
  }
  ControlRef Find(OSType signature, SInt32 id) {
    const ControlID cid{signature, id};
    ControlRef c = nullptr;
    // A missing control gives null rather than a failure, so tests can also use Find to show that
    // a control is gone.
    return GetControlByID(window, &cid, &c) == noErr ? c : nullptr;
  }
  // A null control or a failed call gives an empty string, so a comparison with the expected text
  // fails with a readable message instead of stopping the program.
  std::string Shown(ControlRef c) {
    CFStringRef text = nullptr;
    return c && TBCopyShownControlText(c, &text) == noErr ? TakeUtf8(text) : std::string();
  }
  // The status is not looked at; v starts at -1 so that a call that writes nothing does not pass
  // for a parameter at zero. For the volume, which goes down to -60, -1 can also be a real value.
  float Param(AudioUnitParameterID id) {
    float v = -1;
    AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v);
    return v;
  }
  // base without ".png"; at another scale (QT_SCALE_FACTOR=2) the picture is base@2x.png, in
  // the dark scheme (KORVANI_COLOR_SCHEME=dark) base-dark.png.
  void Screenshot(const char* base) {
    const char* scale = std::getenv("QT_SCALE_FACTOR");
    const char* scheme = std::getenv("KORVANI_COLOR_SCHEME");
    const std::string file = std::string(base) + (scheme && std::string(scheme) == "dark" ? "-dark" : "") +
                             (scale && *scale && std::string(scale) != "1" ? "@" + std::string(scale) + "x" : "") +
                             ".png";
    const char* name = file.c_str();
#if defined(__SANITIZE_THREAD__)
    // Qt paints with its own thread pool, which is not built for ThreadSanitizer: every
    // grab reports races inside Qt. The screenshots come from the other builds.
    (void)name;
    return;
#endif
    // The window is shown here, so callers need not do it first, and the event loop then runs for
    // 150 ms so that the view can paint before it is grabbed.
    ShowWindow(window);
    TBProcessEvents(150);
    const std::string path = testsupport::ArtifactDir() + "/" + name;
    ASSERT_EQ(TBGrabWindow(window, path.c_str()), noErr);
    // The picture is not compared with a reference. The size limit only catches a file with next
    // to nothing in it.
    EXPECT_GT(std::filesystem::file_size(path), 2000u);
  }

  // Being a member, it is constructed before SetUp opens the nib and destroyed after TearDown has
  // finished, so the path holds for the fixture's whole life.
  ScopedEnv nibPath{"KORVANI_NIB_PATH", SYNTH_TEST_NIB_DIR};
  IBNibRef nib = nullptr;
  WindowRef window = nullptr;
  // Some tests close the instrument and open another component into this same member; TearDown
  // then closes whichever one is there.
  AudioUnit unit = nullptr;
  AudioUnitCarbonView view = nullptr;
  // Belongs to the view and goes away with it. After CloseComponent(view) it must not be used
  // until OpenView has set it again.
  ControlRef viewControl = nullptr;
};

TEST_F(ViewTest, OwnViewBuildsItsPanelInTheWindow) {
  OpenOwnView();
  const Rect b = Bounds(viewControl);
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.top, 0);
  // Lower limits, not exact sizes, so the panel's layout can change without touching this test.
  EXPECT_GE(b.right - b.left, 800);
  EXPECT_GE(b.bottom - b.top, 300);
  EXPECT_EQ(Find(kControls, 1000), viewControl);
  // A new instrument starts on preset 0, Warm Pad. The wave, cutoff and volume expected below are
  // that preset's values, and other tests start from them too, such as the cutoff of 1400 Hz.
  EXPECT_EQ(Shown(Find(kControls, kPreset + 1)), "Warm Pad");
  EXPECT_EQ(Shown(Find(kControls, kOsc1Wave + 1)), "Saw");
  EXPECT_EQ(Shown(Find(kReadouts, kCutoff + 1)), "1.40 kHz");
  EXPECT_EQ(Shown(Find(kReadouts, kVolume + 1)), "-6.0 dB");
  // Every control sits inside the panel.
  for (SInt32 id = 1; id <= 38; ++id) {
    ControlRef c = Find(kControls, id);
    // This loop checks positions and passes over IDs without a control. That IDs 1 to 38 all exist
    // is asserted in EveryControlHasItsOwnAccessibleNameAndAValueWithItsUnit.
    if (!c) continue;
    const Rect r = Bounds(c);
    EXPECT_GE(r.left, b.left);
    EXPECT_LE(r.right, b.right);
    EXPECT_GE(r.top, b.top);
    EXPECT_LE(r.bottom, b.bottom + (b.bottom - b.top)) << id;  // advanced controls lie below, hidden
  }
  CFStringRef family = nullptr;
  ASSERT_EQ(TBCopyControlFontFamily(Find(kReadouts, kCutoff + 1), &family), noErr);
  EXPECT_FALSE(TakeUtf8(family).empty());
}

TEST_F(ViewTest, OwnViewFollowsParametersChangedElsewhere) {
  OpenOwnView();
  // The view polls the unit only while its window is shown, so without this line the changes below
  // would not reach the controls.
  ShowWindow(window);
  ASSERT_EQ(AudioUnitSetParameter(unit, kCutoff, kAudioUnitScope_Global, 0, 440, 0), noErr);
  ASSERT_EQ(AudioUnitSetParameter(unit, kOsc1Wave, kAudioUnitScope_Global, 0, 4, 0), noErr);
  // At 30 Hz a poll comes about every 33 ms, so 120 ms leaves room for three of them.
  TBProcessEvents(120);  // the view polls at about 30 Hz
  EXPECT_EQ(Shown(Find(kReadouts, kCutoff + 1)), "440 Hz");
  EXPECT_EQ(Shown(Find(kControls, kOsc1Wave + 1)), "Pulse");
  MusicDeviceMIDIEvent(unit, 0xC0, 3, 0, 0);  // a program change reaches the pop-up too
  ASSERT_EQ(AudioUnitSetParameter(unit, kPreset, kAudioUnitScope_Global, 0, 3, 0), noErr);
  TBProcessEvents(120);
  // Preset 3 also brings its own cutoff of 180 Hz, so the next check shows that the parameters
  // behind the preset were read again, not just the preset's name.
  EXPECT_EQ(Shown(Find(kControls, kPreset + 1)), "Deep Bass");
  EXPECT_EQ(Shown(Find(kReadouts, kCutoff + 1)), "180 Hz");
}

TEST_F(ViewTest, UserChangesSetTheParameters) {
  OpenOwnView();
  // A knob's position runs from 0 to 1000 over the parameter's range: 1000 gives a resonance of
  // 100 %, and position 0 below gives the cutoff's lowest value, 20 Hz.
  ASSERT_EQ(TBSetControlValueAsUser(Find(kControls, kResonance + 1), 1000), noErr);
  EXPECT_EQ(Param(kResonance), 100.0f);
  EXPECT_EQ(Shown(Find(kReadouts, kResonance + 1)), "100 %");
  ASSERT_EQ(TBSetControlValueAsUser(Find(kControls, kCutoff + 1), 0), noErr);
  EXPECT_FLOAT_EQ(Param(kCutoff), 20.0f);
  // Pop-up items count from 1 and indexed parameters from 0, so item 1 sets wave 0, and item 6 of
  // the preset menu sets preset 5.
  ASSERT_EQ(TBSetControlValueAsUser(Find(kControls, kOsc1Wave + 1), 1), noErr);
  EXPECT_EQ(Param(kOsc1Wave), 0.0f);
  ASSERT_EQ(TBSetControlValueAsUser(Find(kControls, kPreset + 1), 6), noErr);
  EXPECT_EQ(Param(kPreset), 5.0f);
  // No events are processed between the choice and this check, so the new text cannot come from
  // the poll timer. The view has to refresh its other controls while it handles the user's change.
  EXPECT_EQ(Shown(Find(kControls, kOsc1Wave + 1)), "Sine") << "the preset's values show at once";
}

TEST_F(ViewTest, AdvancedButtonResizesTheViewControl) {
  OpenOwnView();
  Records records;
  EventHandlerRef handler = nullptr;
  const EventTypeSpec boundsChanged{kEventClassControl, kEventControlBoundsChanged};
  ASSERT_EQ(
      InstallEventHandler(GetControlEventTarget(viewControl), Records::OnBounds, 1, &boundsChanged, &records, &handler),
      noErr);
  // The closed bounds are kept because the test ends by checking that a second click brings back
  // exactly this height.
  const Rect closed = Bounds(viewControl);
  ControlRef button = Find(kControls, 1001);
  ControlRef advanced = Find(kControls, 1002);
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(IsControlVisible(advanced));
  EXPECT_EQ(Shown(button), "Show Advanced");

  ASSERT_EQ(TBClickControl(button), noErr);
  const Rect open = Bounds(viewControl);
  // One click must give exactly one bounds event, and it must have come by the time the click
  // returns, since no events are processed in between. A host that resizes its window on this
  // event would otherwise do so late or repeatedly.
  EXPECT_EQ(records.boundsChanged, 1);
  EXPECT_GT(open.bottom, closed.bottom);
  EXPECT_EQ(open.right, closed.right);
  EXPECT_GE(open.bottom, Bounds(advanced).bottom) << "the advanced section fits in the grown view";
  EXPECT_EQ(Shown(button), "Hide Advanced");
  // The view changes its own control but not the window, so the window is fitted here before the
  // grown view is photographed.
  Fit();
  TBProcessEvents(50);
  EXPECT_TRUE(IsControlVisible(advanced));
  Screenshot("polysynth-view-advanced");

  ASSERT_EQ(TBClickControl(button), noErr);
  EXPECT_EQ(records.boundsChanged, 2);
  EXPECT_EQ(Bounds(viewControl).bottom, closed.bottom);
  EXPECT_FALSE(IsControlVisible(advanced));
  // The records are local to this test while the view control lives until TearDown, so the handler
  // has to go before they do.
  RemoveEventHandler(handler);
}

// The unit keeps whether the row is shown (it is part of its state): the button writes it and a
// view made for a unit that says so opens with the row shown.
TEST_F(ViewTest, AdvancedRowIsTheUnitsToKeep) {
  // Audio Unit property IDs from 64000 up are left for a unit's own use. The number has to agree
  // with the instrument's.
  constexpr AudioUnitPropertyID kAdvancedShown = 64000;
  auto unitSays = [&] {
    // Starts at 2, which is neither answer, so a call that succeeds without writing anything
    // cannot pass for "hidden" or "shown". The lambda uses EXPECT because gtest's ASSERT macros
    // need a function that returns void.
    UInt32 shown = 2, size = sizeof shown;
    EXPECT_EQ(AudioUnitGetProperty(unit, kAdvancedShown, kAudioUnitScope_Global, 0, &shown, &size), noErr);
    return shown;
  };
  OpenOwnView();
  EXPECT_EQ(unitSays(), 0u);
  ASSERT_EQ(TBClickControl(Find(kControls, 1001)), noErr);
  EXPECT_EQ(unitSays(), 1u);

  // Only the view is closed; the unit stays open. The second view is a new component instance, so
  // it can learn that the row was shown only from the unit.
  CloseComponent(view);
  view = nullptr;
  TBProcessEvents(20);
  OpenOwnView();
  EXPECT_TRUE(IsControlVisible(Find(kControls, 1002)));
  EXPECT_EQ(Shown(Find(kControls, 1001)), "Hide Advanced");
}

TEST_F(ViewTest, ClosingTheViewLeavesNoControlsBehind) {
  OpenOwnView();
  // Makes sure the control was there to begin with, so that not finding it after the close means
  // it was disposed of.
  ASSERT_NE(Find(kControls, kCutoff + 1), nullptr);
  CloseComponent(view);
  view = nullptr;
  TBProcessEvents(50);  // the poll timer is gone: nothing touches disposed controls
  EXPECT_EQ(Find(kControls, kCutoff + 1), nullptr);
  EXPECT_EQ(Find(kControls, 1000), nullptr);
}

TEST_F(ViewTest, OwnViewScreenshot) {
  OpenOwnView();
  Screenshot("polysynth-view");
  ASSERT_EQ(TBClickControl(Find(kControls, 1001)), noErr);
  Fit();
  Screenshot("polysynth-view-advanced");
}

constexpr AudioUnitParameterID kAmpAttack = 22, kAmpDecay = 23, kAmpSustain = 24, kAmpRelease = 25;
// Pictures have a signature and a numbering of their own. Their IDs are not parameter IDs plus
// one: the amp envelope's graph is 6, although its parameters are 22 to 25.
constexpr OSType kPictures = 'Kwvg';
constexpr SInt32 kOsc1WavePicture = 1, kFilterCurvePicture = 3, kAmpEnvelopePicture = 6;

// Reads the shape the graph is drawing now, which may differ from the unit's parameters until the
// view has refreshed. A failed read is reported but does not stop the test, and the zeroed shape
// is returned.
TBEnvelopeShape EnvelopeOf(ControlRef graph) {
  TBEnvelopeShape shape{};
  EXPECT_EQ(GetControlData(graph, 0, kTBEnvelopeShapeTag, sizeof shape, &shape, nullptr), noErr);
  return shape;
}

// Where a time lies along its quarter of the graph (the graph's own logarithmic scale).
double TimeFraction(const TBEnvelopeShape& s, double seconds) {
  // Gives 0 at the shortest time and 1 at the longest, with equal ratios equally far apart. On a
  // scale from 0.001 s to 10 s, 0.1 s would lie at log(100) / log(10000) = 0.5. The time must be
  // above zero.
  return std::log(seconds / s.minTime) / std::log(static_cast<double>(s.maxTime) / s.minTime);
}

TEST_F(ViewTest, DraggingAnEnvelopePointChangesItsParameterByTheDistance) {
  OpenOwnView();
  ControlRef graph = Find(kPictures, kAmpEnvelopePicture);
  ASSERT_NE(graph, nullptr);
  const Rect b = Bounds(graph);
  const double inset = kTBPictureInset;
  // Drag positions are relative to the control, not the window, so the drawing area starts at the
  // inset and the control's own left and top are left out.
  const double left = inset, top = inset;
  const double width = b.right - b.left - 2 * inset, height = b.bottom - b.top - 2 * inset;
  // The graph has four equal quarters: the most that attack, decay and release can each take up,
  // and a fixed one for the held sustain level.
  const double slot = width / 4;
  const TBEnvelopeShape before = EnvelopeOf(graph);
  EXPECT_FLOAT_EQ(before.attack, Param(kAmpAttack));
  // The graph keeps the sustain as a fraction from 0 to 1 and the parameter as a percentage, hence
  // the factor of 100 here and in the checks below.
  EXPECT_FLOAT_EQ(before.sustain * 100, Param(kAmpSustain));

  // The release's end, a tenth of its quarter to the right: the release grows by a tenth of the
  // scale's decades.
  const double attackX = left + slot * TimeFraction(before, before.attack);
  // The points are chained: the decay starts where the attack ends, not at the start of the second
  // quarter, so each position builds on the one before.
  const double decayX = attackX + slot * TimeFraction(before, before.decay);
  // The full slot in the middle is the sustain's flat stretch, which has the same width whatever
  // the times are. Its right end, decayX + slot, is the point dragged for the sustain below.
  const double releaseX = decayX + slot + slot * TimeFraction(before, before.release);
  ASSERT_EQ(TBDragControl(graph, releaseX, top + height, releaseX + slot / 10, top + height, false), noErr);
  // TimeFraction turned round: the fraction goes up by 0.1 and is converted back into seconds. On
  // a scale of four decades, a tenth of the width would multiply the time by 10^0.4, about 2.5.
  const double expectedRelease =
      before.minTime * std::pow(before.maxTime / before.minTime, TimeFraction(before, before.release) + 0.1);
  EXPECT_NEAR(Param(kAmpRelease), expectedRelease, expectedRelease * 1e-3);

  // The sustain's end, a quarter of the height down: the sustain falls by 25 points.
  const double sustainY = top + height * (1 - before.sustain);
  // Warm Pad's sustain of 85 % puts the point 0.15 of the height below the top. A quarter further
  // down is 0.40, so the level becomes 60 %. Positions taken before the release drag still hold,
  // because the release is the last stage and moves no earlier point.
  ASSERT_EQ(TBDragControl(graph, decayX + slot, sustainY, decayX + slot, sustainY + height / 4, false), noErr);
  EXPECT_NEAR(Param(kAmpSustain), Param(kAmpSustain) >= 0 ? (before.sustain - 0.25) * 100 : 0, 0.01);
  EXPECT_FLOAT_EQ(Param(kAmpAttack), before.attack) << "the other stages stay";
  EXPECT_FLOAT_EQ(Param(kAmpDecay), before.decay);
  // The knobs follow the graph.
  EXPECT_EQ(Shown(Find(kReadouts, kAmpSustain + 1)), "60 %");
}

TEST_F(ViewTest, APresetChangeRedrawsThePictures) {
  OpenOwnView();
  ShowWindow(window);
  TBProcessEvents(1200);  // long enough unchanged that the view looks only 8 times a second
  // A preset the unit reports is drawn at once, not at the next look.
  UInt32 preset = 3;  // Deep Bass
  // The preset is chosen by its number; the name is left null.
  AUPreset choice{static_cast<SInt32>(preset), nullptr};
  ASSERT_EQ(
      AudioUnitSetProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &choice, sizeof choice),
      noErr);
  // With a waiting time of 0 the redraw has to come from the unit's report. At eight looks a
  // second the polls are 125 ms apart, too far for the checks below to rely on one.
  TBProcessEvents(0);
  const TBEnvelopeShape amp = EnvelopeOf(Find(kPictures, kAmpEnvelopePicture));
  EXPECT_FLOAT_EQ(amp.attack, 0.002f);
  EXPECT_FLOAT_EQ(amp.sustain, 0.75f);
  TBFilterResponse filter{};
  ASSERT_EQ(
      GetControlData(Find(kPictures, kFilterCurvePicture), 0, kTBFilterResponseTag, sizeof filter, &filter, nullptr),
      noErr);
  EXPECT_FLOAT_EQ(filter.cutoff, 180);
  // Each pole gives 6 dB per octave, so four poles make a 24 dB filter. Warm Pad's filter is
  // described elsewhere as 12 dB per octave, so this value too shows that the preset changed.
  EXPECT_EQ(filter.poles, 4u);
  ASSERT_EQ(AudioUnitSetParameter(unit, kOsc1Wave, kAudioUnitScope_Global, 0, 4, 0), noErr);  // Pulse
  // The width is set as a percentage and the picture keeps it as a fraction: 25 becomes 0.25.
  ASSERT_EQ(AudioUnitSetParameter(unit, 3, kAudioUnitScope_Global, 0, 25, 0), noErr);         // its width
  // These two were set as plain parameters, which the view finds by polling. 150 ms is longer than
  // the 125 ms between its slow looks.
  TBProcessEvents(150);
  TBWaveShape wave{};
  ASSERT_EQ(GetControlData(Find(kPictures, kOsc1WavePicture), 0, kTBWaveShapeTag, sizeof wave, &wave, nullptr), noErr);
  EXPECT_EQ(wave.wave, kTBWavePulse);
  EXPECT_FLOAT_EQ(wave.pulseWidth, 0.25f);
}

TEST_F(ViewTest, TheFilterCurveFollowsTheEnvelopeWhileANotePlays) {
  OpenOwnView();
  ShowWindow(window);
  ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 0), noErr);
  std::vector<float> left(512), right(512);
  // AudioBufferList is declared with one buffer and meant to be extended. This struct has the same
  // layout with room for two, one mono buffer of 512 floats per channel, and is cast when passed
  // to AudioUnitRender.
  struct {
    UInt32 count;
    AudioBuffer buffers[2];
  } list{2, {{1, 512 * sizeof(float), left.data()}, {1, 512 * sizeof(float), right.data()}}};
  AudioTimeStamp time{};
  time.mFlags = kAudioTimeStampSampleTimeValid;
  AudioUnitRenderActionFlags flags = 0;
  // Twenty buffers of 512 frames are 10240 frames, about 0.23 s at 44.1 kHz, which gives the
  // note's envelope time to move. The sample time goes up by 512 each round so that the buffers
  // follow on without a gap.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(AudioUnitRender(unit, &flags, &time, 0, 512, reinterpret_cast<AudioBufferList*>(&list)), noErr);
    time.mSampleTime += 512;
  }
  TBProcessEvents(120);
  TBFilterResponse filter{};
  ASSERT_EQ(
      GetControlData(Find(kPictures, kFilterCurvePicture), 0, kTBFilterResponseTag, sizeof filter, &filter, nullptr),
      noErr);
  EXPECT_GT(filter.modulatedCutoff, filter.cutoff) << "Warm Pad's envelope opens the filter";
  // Controller 120 silences the note at once, unlike a note off, which would let the release go on
  // moving the filter. The renders after it give the unit the chance to act on the message before
  // the view looks again.
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0xB0, 120, 0, 0), noErr);  // all sound off
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(AudioUnitRender(unit, &flags, &time, 0, 512, reinterpret_cast<AudioBufferList*>(&list)), noErr);
    time.mSampleTime += 512;
  }
  TBProcessEvents(120);
  GetControlData(Find(kPictures, kFilterCurvePicture), 0, kTBFilterResponseTag, sizeof filter, &filter, nullptr);
  EXPECT_EQ(filter.modulatedCutoff, 0) << "no note: only the set curve";
}

TEST_F(ViewTest, AHiddenWindowKeepsNoTimerRunning) {
  // Timers are counted before the view opens and compared with that number, so timers that others
  // keep running do not matter.
  const UInt32 before = TBCountEventLoopTimers();
  OpenOwnView();
  EXPECT_EQ(TBCountEventLoopTimers(), before) << "not shown yet";
  ShowWindow(window);
  TBProcessEvents(20);
  EXPECT_EQ(TBCountEventLoopTimers(), before + 1);
  // The cutoff leaves its starting value while the window is shown and changes again while it is
  // hidden. The final 440 Hz can therefore come only from a look taken after the window is shown
  // again.
  ASSERT_EQ(AudioUnitSetParameter(unit, kCutoff, kAudioUnitScope_Global, 0, 300, 0), noErr);
  HideWindow(window);
  TBProcessEvents(20);
  EXPECT_EQ(TBCountEventLoopTimers(), before);
  ASSERT_EQ(AudioUnitSetParameter(unit, kCutoff, kAudioUnitScope_Global, 0, 440, 0), noErr);
  ShowWindow(window);
  // 20 ms is less than one poll period of about 33 ms, so the text has to be refreshed by the
  // showing itself, not by the timer's first tick.
  TBProcessEvents(20);
  EXPECT_EQ(Shown(Find(kReadouts, kCutoff + 1)), "440 Hz") << "shown again, it catches up at once";
}

// One case of typing into a knob's entry. The name becomes part of the test's name, the text is
// what is typed, and the beeps are how often the view must complain about it.
struct TypedValue {
  const char* name;
  AudioUnitParameterID param;
  const char* text;
  // In the parameter's own unit, so "250 ms" is expected as 0.25 s. NAN means the text must be
  // refused and the parameter keep the value it had.
  float expected;
  unsigned beeps;
};

// Adds the parameter to the fixture by inheritance, so these tests have the same window, unit and
// helpers as the others.
class TypedValueTest : public ViewTest, public ::testing::WithParamInterface<TypedValue> {};

// Return on a focused knob opens its entry; the typed text, then Return, sets the parameter.
TEST_P(TypedValueTest, SetsTheParameterInItsUnit) {
  const TypedValue& t = GetParam();
  OpenOwnView();
  ShowWindow(window);
  TBProcessEvents(20);
  ControlRef knob = Find(kControls, static_cast<SInt32>(t.param) + 1);
  const float before = Param(t.param);
  ASSERT_EQ(TBFocusControl(knob), noErr);
  // The count is a running total for the whole process, so the test compares the difference.
  const unsigned beeps = TBBeepCount();
  ASSERT_EQ(TBPressKeys(window, "Return"), noErr);
  ASSERT_EQ(TBTypeText(window, t.text), noErr);
  ASSERT_EQ(TBPressKeys(window, "Return"), noErr);
  TBProcessEvents(10);
  // NAN is replaced by the old value first, because a comparison with NAN fails whatever the other
  // side is. The tolerance scales with the old value: 0.14 Hz for a cutoff of 1400 Hz, but about
  // 0.00015 s for a release of 1.4 s.
  EXPECT_NEAR(Param(t.param), std::isnan(t.expected) ? before : t.expected, 1e-4f * std::fabs(before) + 1e-5f);
  EXPECT_EQ(TBBeepCount() - beeps, t.beeps);
  ASSERT_EQ(TBPressKeys(window, "Escape"), noErr);  // an entry left open by nonsense goes
  TBProcessEvents(10);
  EXPECT_EQ(TBFocusedControl(window), knob) << "the knob has the keyboard again";
}

// The cases cover units with and without a prefix, a bare number, values outside the range and
// text that does not fit. Out-of-range values go to the nearest end with one beep: 30 kHz gives
// 20000 Hz and "-inf dB" gives -60 dB. The names are run together because gtest does not take
// spaces in test names.
INSTANTIATE_TEST_SUITE_P(Units, TypedValueTest,
                         ::testing::Values(TypedValue{"Hertz", kCutoff, "440 Hz", 440, 0},
                                           TypedValue{"KiloHertz", kCutoff, "1.2 kHz", 1200, 0},
                                           TypedValue{"Decibels", kVolume, "-12 dB", -12, 0},
                                           TypedValue{"Milliseconds", kAmpAttack, "250 ms", 0.25f, 0},
                                           TypedValue{"Seconds", kAmpRelease, "2 s", 2, 0},
                                           TypedValue{"Percent", kResonance, "50 %", 50, 0},
                                           TypedValue{"BareNumber", kResonance, "35", 35, 0},
                                           TypedValue{"AboveTheRangeIsClampedWithABeep", kCutoff, "30 kHz", 20000, 1},
                                           TypedValue{"BelowTheRangeIsClampedWithABeep", kVolume, "-inf dB", -60, 1},
                                           TypedValue{"NonsenseIsRefused", kCutoff, "loud", NAN, 1},
                                           TypedValue{"AnotherMeasureIsRefused", kCutoff, "-6 dB", NAN, 1}),
                         [](const ::testing::TestParamInfo<TypedValue>& info) { return std::string(info.param.name); });

TEST_F(ViewTest, DoubleClickResetsAndWheelAndArrowsStep) {
  OpenOwnView();
  ShowWindow(window);
  ControlRef cutoff = Find(kControls, kCutoff + 1);
  // Moves the knob off its default first; otherwise the reset below could do nothing and still
  // pass.
  ASSERT_EQ(TBSetControlValueAsUser(cutoff, 100), noErr);
  ASSERT_NE(Param(kCutoff), 1400.0f);
  ASSERT_EQ(TBDoubleClickControl(cutoff), noErr);
  // Compared without a tolerance: the reset has to set the default itself, not a value worked back
  // from one of the knob's 1001 positions.
  EXPECT_EQ(Param(kCutoff), 1400.0f) << "the default, exactly";

  ControlRef resonance = Find(kControls, kResonance + 1);  // 20 %, a position per tenth of a percent
  // A notch of the wheel is 1 %, or ten positions, so two notches take 20 % to 22 %. Each expected
  // value from here to the drags builds on the one before, so the steps cannot be reordered.
  ASSERT_EQ(TBScrollControl(resonance, 2, false), noErr);
  EXPECT_NEAR(Param(kResonance), 22, 1e-3);
  ASSERT_EQ(TBScrollControl(resonance, -1, true), noErr);
  EXPECT_NEAR(Param(kResonance), 21.9, 1e-3) << "Shift: finely";
  ASSERT_EQ(TBFocusControl(resonance), noErr);
  // The arrow keys step by 1 % like the wheel, Page Down by 10 %, and Shift makes a tenth of a
  // step: 21.9, 22.9, 12.9, 12.8.
  ASSERT_EQ(TBPressKeys(window, "Up"), noErr);
  EXPECT_NEAR(Param(kResonance), 22.9, 1e-3);
  ASSERT_EQ(TBPressKeys(window, "PgDown"), noErr);
  EXPECT_NEAR(Param(kResonance), 12.9, 1e-3);
  ASSERT_EQ(TBPressKeys(window, "Shift+Down"), noErr);
  EXPECT_NEAR(Param(kResonance), 12.8, 1e-3);

  // Dragging up turns it up; with Shift a tenth as far.
  ASSERT_EQ(TBSetControlValueAsUser(resonance, 500), noErr);
  // Twenty pixels up turn 50 % into 60 %, half a percent per pixel, so the whole range takes 200
  // pixels. The same drag with Shift adds 1 %.
  ASSERT_EQ(TBDragControl(resonance, 25, 40, 25, 20, false), noErr);
  EXPECT_NEAR(Param(kResonance), 60, 1e-3);
  ASSERT_EQ(TBDragControl(resonance, 25, 40, 25, 20, true), noErr);
  EXPECT_NEAR(Param(kResonance), 61, 1e-3);
}

// Tab walks the controls as they read, row by row, left to right; the hidden advanced row is
// skipped. The pictures are not in the way.
TEST_F(ViewTest, TabMovesThroughTheControlsInReadingOrder) {
  OpenOwnView();
  ShowWindow(window);
  TBProcessEvents(20);
  ASSERT_EQ(TBFocusControl(Find(kControls, kPreset + 1)), noErr);
  std::vector<SInt32> order;
  // The full round has 32 stops, so 40 is enough to get back to the start, and the loop still ends
  // if the focus never returns there.
  for (int i = 0; i < 40; ++i) {
    ControlRef focused = TBFocusedControl(window);
    ASSERT_NE(focused, nullptr);
    // The ID stays 0 when the focused control is none of those tried below, so an unexpected stop
    // shows up as a 0 in the order.
    ControlID id{};
    // The pane's controls carry {'Kwvp', 1 + parameter}; the button 1001.
    for (SInt32 candidate = 1; candidate <= 1001; candidate = candidate == 38 ? 1001 : candidate + 1)
      if (Find(kControls, candidate) == focused) id.id = candidate;
    // Back at the first control the round is complete; it is not recorded a second time.
    if (!order.empty() && id.id == order.front()) break;
    order.push_back(id.id);
    ASSERT_EQ(TBPressKeys(window, "Tab"), noErr);
  }
  // The order follows positions on the panel, not IDs, so 36 comes before 19. The IDs missing from
  // 1 to 38, which are 17, 27, 32 to 34, 37 and 38, are the ones in the hidden row.
  const std::vector<SInt32> expected = {1,  1001,                                      // preset, Show Advanced
                                        2,  3,    4,  5,  6,  7,  8,  9,  10, 11, 12,  // oscillators, mixer
                                        13, 14,   15, 16, 18, 28, 29, 30, 31, 35, 36,  // filter, LFO, output
                                        19, 20,   21, 22, 23, 24, 25, 26};             // envelopes
  EXPECT_EQ(order, expected);
}

TEST_F(ViewTest, EveryControlHasItsOwnAccessibleNameAndAValueWithItsUnit) {
  OpenOwnView();
  ASSERT_EQ(TBClickControl(Find(kControls, 1001)), noErr);  // the advanced row too
  // A set keeps equal names once, so its size matches the number of controls only when no two
  // names are the same.
  std::set<std::string> names;
  int controls = 0;
  for (SInt32 id = 1; id <= 38; ++id) {
    ControlRef c = Find(kControls, id);
    ASSERT_NE(c, nullptr) << id;
    CFStringRef name = nullptr;
    ASSERT_EQ(TBCopyControlAccessibleName(c, &name), noErr);
    const std::string text = TakeUtf8(name);
    EXPECT_FALSE(text.empty()) << id;
    names.insert(text);
    ++controls;
  }
  EXPECT_EQ(static_cast<int>(names.size()), controls) << "no two controls share a name";
  EXPECT_TRUE(names.count("Oscillator 1 Wave")) << "named after the group and the parameter";
  EXPECT_TRUE(names.count("Filter Cutoff"));

  CFStringRef text = nullptr;
  double number = 0;
  // A screen reader gets both a text with its unit and a number. For the cutoff the number is
  // 1400, in hertz, not a knob position between 0 and 1000.
  ASSERT_EQ(TBCopyControlAccessibleValue(Find(kControls, kCutoff + 1), &text, &number), noErr);
  EXPECT_EQ(TakeUtf8(text), "1.40 kHz");
  EXPECT_NEAR(number, 1400, 1e-3) << "the parameter's value, not the knob's position";
  ASSERT_EQ(TBCopyControlAccessibleValue(Find(kControls, kVolume + 1), &text, &number), noErr);
  EXPECT_EQ(TakeUtf8(text), "-6.0 dB");
  CFStringRef graph = nullptr;
  ASSERT_EQ(TBCopyControlAccessibleName(Find(kPictures, kAmpEnvelopePicture), &graph), noErr);
  EXPECT_EQ(TakeUtf8(graph), "Amp Envelope Graph");
  ASSERT_EQ(TBCopyControlAccessibleDescription(Find(kPictures, kAmpEnvelopePicture), &graph), noErr);
  EXPECT_EQ(TakeUtf8(graph), "Attack 350 ms, decay 1.00 s, sustain 85 %, release 1.40 s") << "what it shows, in words";
  ASSERT_EQ(TBCopyControlAccessibleDescription(Find(kPictures, kFilterCurvePicture), &graph), noErr);
  EXPECT_EQ(TakeUtf8(graph), "Low-pass at 1400 Hz, resonance 20 %, 12 dB per octave");
}

// Plays the application that adds its own item to the controls' menus. The same pointer goes
// through both callbacks: Build hands it on with the item, so Learn can note which control's
// parameter was chosen.
struct Learned {
  int calls = 0;
  UInt32 param = 0;
  static void Build(ControlRef, TBContextMenuRef menu, void* self) {
    TBAppendContextMenuItem(menu, CFSTR("Learn MIDI Controller"), true, &Learn, self);
  }
  static void Learn(ControlRef control, void* self) {
    auto* learned = static_cast<Learned*>(self);
    ++learned->calls;
    TBGetControlParameterID(control, &learned->param);
  }
};

// Takes over the array: it is released here, so the caller must not use it afterwards.
std::vector<std::string> Texts(CFArrayRef array) {
  std::vector<std::string> texts;
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
    texts.push_back(TBStringToUtf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, i))));
  // Comes after the loop because the array's elements are borrowed. Their texts have been copied
  // into the vector by now.
  CFRelease(array);
  return texts;
}

TEST_F(ViewTest, TheContextMenuSetsValuesAndTakesTheApplicationsItems) {
  OpenOwnView();
  ShowWindow(window);
  ControlRef cutoff = Find(kControls, kCutoff + 1);
  CFArrayRef items = nullptr;
  ASSERT_EQ(TBCopyContextMenuItems(cutoff, &items), noErr);
  EXPECT_EQ(Texts(items), (std::vector<std::string>{"Set Value…", "Reset to Default"}));

  Learned learned;
  ASSERT_EQ(TBAddContextMenuBuilder(&Learned::Build, &learned), noErr);
  ASSERT_EQ(TBCopyContextMenuItems(cutoff, &items), noErr);
  EXPECT_EQ(Texts(items), (std::vector<std::string>{"Set Value…", "Reset to Default", "Learn MIDI Controller"}));
  ASSERT_EQ(TBCopyContextMenuItems(Find(kControls, kOsc1Wave + 1), &items), noErr);
  EXPECT_EQ(Texts(items), (std::vector<std::string>{"Learn MIDI Controller"})) << "a pop-up has the application's";
  // Items are chosen by their position, counted from 0. The view's two come first, so the
  // application's item is number 2.
  ASSERT_EQ(TBChooseContextMenuItem(cutoff, 2), noErr);
  EXPECT_EQ(learned.calls, 1);
  EXPECT_EQ(learned.param, kCutoff);
  // The builder is registered for the application, not for this view, and points to a local, so it
  // must be removed before the test ends. Removing it again reports an error, which shows that the
  // function and its data pointer had been registered once.
  ASSERT_EQ(TBRemoveContextMenuBuilder(&Learned::Build, &learned), noErr);
  EXPECT_EQ(TBRemoveContextMenuBuilder(&Learned::Build, &learned), errUnknownControl);

  // The two items of the view itself keep their positions after the removal: 0 opens the entry and
  // 1 resets.
  ASSERT_EQ(TBChooseContextMenuItem(cutoff, 0), noErr);  // Set Value…
  ASSERT_EQ(TBTypeText(window, "300 Hz"), noErr);
  ASSERT_EQ(TBPressKeys(window, "Return"), noErr);
  EXPECT_FLOAT_EQ(Param(kCutoff), 300);
  ASSERT_EQ(TBChooseContextMenuItem(cutoff, 1), noErr);  // Reset to Default
  EXPECT_FLOAT_EQ(Param(kCutoff), 1400);
}

// What the view tells the host's listener of the user's edits: a drag of a knob or of a picture's
// point as its start (mouse down) and its end (mouse up) only, however many changes it makes; a
// change at one go (a typed value, a wheel's notch) as a mouse up. The host takes each as one edit.
struct ViewEvents {
  // Kept in the order told, so one comparison checks the events, their order, their parameters and
  // that there were no others.
  std::vector<std::pair<AudioUnitCarbonViewEventID, AudioUnitParameterID>> told;
  static void Listen(void* data, AudioUnitCarbonView, const AudioUnitParameter* parameter,
                     AudioUnitCarbonViewEventID event, const void*) {
    // Just the parameter's ID is stored, so nothing points to the listener's argument after the
    // call.
    static_cast<ViewEvents*>(data)->told.emplace_back(event, parameter->mParameterID);
  }
};

TEST_F(ViewTest, ADragIsToldAsItsStartAndItsEndAndAChangeAtOneGoAsOneEdit) {
  constexpr auto kDown = kAudioUnitCarbonViewEvent_MouseDownInControl;
  constexpr auto kUp = kAudioUnitCarbonViewEvent_MouseUpInControl;
  constexpr AudioUnitParameterID kAmpAttack = 22;
  OpenOwnView();
  ShowWindow(window);
  ViewEvents events;
  ASSERT_EQ(AudioUnitCarbonViewSetEventListener(view, &ViewEvents::Listen, &events), noErr);
  ControlRef cutoff = Find(kControls, kCutoff + 1);
  const float before = Param(kCutoff);
  ASSERT_EQ(TBDragControl(cutoff, 25, 40, 25, 10, false), noErr);
  // Without a real change of value the test would say nothing about a drag, so this is asserted
  // before the events are compared.
  ASSERT_NE(Param(kCutoff), before);
  using Told = decltype(events.told);
  EXPECT_EQ(events.told, (Told{{kDown, kCutoff}, {kUp, kCutoff}}));

  // Cleared between gestures so that each comparison sees the events of one gesture alone.
  events.told.clear();
  ASSERT_EQ(TBScrollControl(cutoff, 1, false), noErr);
  EXPECT_EQ(events.told, (Told{{kUp, kCutoff}}));

  events.told.clear();
  ASSERT_EQ(TBFocusControl(cutoff), noErr);
  ASSERT_EQ(TBPressKeys(window, "Return"), noErr);
  ASSERT_EQ(TBTypeText(window, "500 Hz"), noErr);
  ASSERT_EQ(TBPressKeys(window, "Return"), noErr);
  EXPECT_EQ(events.told, (Told{{kUp, kCutoff}}));

  // The amp envelope's release end, dragged right: the graph stands for the attack.
  events.told.clear();
  ControlRef graph = Find(kPictures, kAmpEnvelopePicture);
  const Rect b = Bounds(graph);
  const TBEnvelopeShape shape = EnvelopeOf(graph);
  const double inset = kTBPictureInset, width = b.right - b.left - 2 * inset, slot = width / 4;
  // The end of the release lies on the graph's bottom line. The position is relative to the
  // control, as in the envelope drag test.
  const double y = b.bottom - b.top - inset;
  // The same chain of points written as one sum in quarters: attack, decay, one whole quarter for
  // the sustain, then release.
  const double releaseX = inset + slot * (TimeFraction(shape, shape.attack) + TimeFraction(shape, shape.decay) + 1 +
                                          TimeFraction(shape, shape.release));
  ASSERT_EQ(TBDragControl(graph, releaseX, y, releaseX + slot / 10, y, false), noErr);
  EXPECT_EQ(events.told, (Told{{kDown, kAmpAttack}, {kUp, kAmpAttack}}));
}

TEST_F(ViewTest, TheGenericViewTellsASlidersDragAsItsStartAndItsEnd) {
  OpenView({'auvw', 'gnrc', 'appl', 0, 0});
  ShowWindow(window);
  ViewEvents events;
  ASSERT_EQ(AudioUnitCarbonViewSetEventListener(view, &ViewEvents::Listen, &events), noErr);
  // The generic view has its own signatures, 'gnrc' for the controls and 'gnrv' for the value
  // texts, with the same numbering of parameter ID plus one.
  ControlRef slider = Find('gnrc', kCutoff + 1);
  ASSERT_NE(slider, nullptr);
  // Taken by its handle, where the value puts it along the groove, and moved right.
  const Rect b = Bounds(slider);
  const double along = static_cast<double>(GetControl32BitValue(slider) - GetControl32BitMinimum(slider)) /
                       (GetControl32BitMaximum(slider) - GetControl32BitMinimum(slider));
  const double width = b.right - b.left, handle = b.bottom - b.top;
  // The handle is taken to be as wide as the slider is high, so its centre travels from half a
  // handle to half a handle before the end. On a slider 200 wide and 20 high, a value half way
  // along lies at 10 + 0.5 * 180 = 100.
  const auto x = static_cast<float>(handle / 2 + along * (width - handle));
  const auto y = static_cast<float>(handle / 2);
  const float before = Param(kCutoff);
  ASSERT_EQ(TBDragControl(slider, x, y, x + 30, y, false), noErr);
  ASSERT_NE(Param(kCutoff), before) << "the drag did not move the slider";
  using Told = decltype(events.told);
  EXPECT_EQ(events.told, (Told{{kAudioUnitCarbonViewEvent_MouseDownInControl, kCutoff},
                               {kAudioUnitCarbonViewEvent_MouseUpInControl, kCutoff}}));
}

TEST_F(ViewTest, GenericViewHasARowPerParameter) {
  OpenView({'auvw', 'gnrc', 'appl', 0, 0});
  UInt32 size = 0;
  ASSERT_EQ(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr),
            noErr);
  // The property's size is in bytes, so dividing by the size of one ID gives the number of
  // parameters. The loop below relies on the instrument's IDs running from 0 without gaps.
  const int rows = static_cast<int>(size / sizeof(AudioUnitParameterID));
  ASSERT_GT(rows, 20);
  const Rect b = Bounds(viewControl);
  // Many rows go in two columns, under a search field, and scroll rather than pass 640 pixels.
  EXPECT_EQ(b.bottom - b.top, 42 + 640);
  // Two columns of 600 pixels with 16 between them make 1216. A unit with few parameters gets a
  // single column of 600, as GenericViewIsSizedToItsRows shows.
  EXPECT_EQ(b.right - b.left, 2 * 600 + 16);
  for (int id = 0; id < rows; ++id) EXPECT_NE(Find('gnrc', id + 1), nullptr) << id;
  EXPECT_EQ(Shown(Find('gnrc', kOsc1Wave + 1)), "Saw") << "indexed values by name";
  // This view keeps to the parameter's plain unit, where the instrument's own panel shows the same
  // value as "1.40 kHz". Typed text may still use the prefix: "2.5 kHz" below is shown as "2500
  // Hz".
  EXPECT_EQ(Shown(Find('gnrv', kCutoff + 1)), "1400 Hz");
  // Grouped by the unit's clumps: the filter's rows lie together, below the oscillators'.
  EXPECT_GT(Bounds(Find('gnrc', kCutoff + 1)).top, Bounds(Find('gnrc', kOsc1Wave + 1)).top);
  // Rows are 28 pixels high, so the resonance is the row directly below the cutoff.
  EXPECT_EQ(Bounds(Find('gnrc', kResonance + 1)).top, Bounds(Find('gnrc', kCutoff + 1)).top + 28);
  Screenshot("generic-view");
  // Its sliders take typed values too.
  ShowWindow(window);
  ASSERT_EQ(TBFocusControl(Find('gnrc', kCutoff + 1)), noErr);
  ASSERT_EQ(TBPressKeys(window, "Return"), noErr);
  ASSERT_EQ(TBTypeText(window, "2.5 kHz"), noErr);
  ASSERT_EQ(TBPressKeys(window, "Return"), noErr);
  EXPECT_FLOAT_EQ(Param(kCutoff), 2500);
  EXPECT_EQ(Shown(Find('gnrv', kCutoff + 1)), "2500 Hz");
}

TEST_F(ViewTest, GenericViewFollowsParametersBothWays) {
  OpenView({'auvw', 'gnrc', 'appl', 0, 0});
  ShowWindow(window);
  ASSERT_EQ(AudioUnitSetParameter(unit, kCutoff, kAudioUnitScope_Global, 0, 440, 0), noErr);
  TBProcessEvents(120);
  EXPECT_EQ(Shown(Find('gnrv', kCutoff + 1)), "440 Hz");
  ASSERT_EQ(TBSetControlValueAsUser(Find('gnrc', kResonance + 1), 1000), noErr);
  EXPECT_EQ(Param(kResonance), 100.0f);
  // Read without processing events first, so the value text has to follow the slider within the
  // user's change.
  EXPECT_EQ(Shown(Find('gnrv', kResonance + 1)), "100 %");
  ASSERT_EQ(TBSetControlValueAsUser(Find('gnrc', kOsc1Wave + 1), 2), noErr);
  EXPECT_EQ(Param(kOsc1Wave), 1.0f);
}

// A unit of three parameters, registered from the test program, for the generic view's size.
struct SmallUnit {
  // The values belong to parameters 10, 11 and 12. Their IDs are not indexes, so values, names and
  // units are all found by ID minus 10.
  float values[3] = {0.5f, 1, 440};
};
const char* const kSmallNames[] = {"Mix", "Bypass", "Frequency"};
// The table is filled by position, so the functions must stay in their order, and nullptr marks a
// slot for which this unit has no function. The lambdas capture nothing, which lets them become
// plain function pointers; the instance comes in as the first argument.
const KvAudioUnitInterface kSmallInterface = {
    sizeof(KvAudioUnitInterface),
    0,
    [](void*) -> OSStatus { return noErr; },
    [](void*) -> OSStatus { return noErr; },
    [](void*, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, UInt32* size, Boolean*) -> OSStatus {
      // The comma operator stores the size first and then returns noErr, which keeps each property
      // on one line.
      if (id == kAudioUnitProperty_ParameterList) return *size = 3 * sizeof(AudioUnitParameterID), noErr;
      if (id == kAudioUnitProperty_ParameterInfo) return *size = sizeof(AudioUnitParameterInfo), noErr;
      return kAudioUnitErr_InvalidProperty;
    },
    [](void*, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement element, void* data, UInt32* size) -> OSStatus {
      if (id == kAudioUnitProperty_ParameterList) {
        auto* ids = static_cast<AudioUnitParameterID*>(data);
        ids[0] = 10, ids[1] = 11, ids[2] = 12;
        *size = 3 * sizeof(AudioUnitParameterID);
        return noErr;
      }
      // For this property the element carries the parameter's ID. It is checked before 10 is taken
      // off to index the tables.
      if (id == kAudioUnitProperty_ParameterInfo && element >= 10 && element <= 12) {
        AudioUnitParameterInfo info{};
        std::snprintf(info.name, sizeof info.name, "%s", kSmallNames[element - 10]);
        const AudioUnitParameterUnit units[] = {kAudioUnitParameterUnit_Generic, kAudioUnitParameterUnit_Boolean,
                                                kAudioUnitParameterUnit_Hertz};
        info.unit = units[element - 10];
        // The frequency runs from 20 to 2000. The mix and the bypass run from 0 to 1.
        info.maxValue = element == 12 ? 2000 : 1;
        info.minValue = element == 12 ? 20 : 0;
        info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
        std::memcpy(data, &info, sizeof info);
        return noErr;
      }
      return kAudioUnitErr_InvalidProperty;
    },
    nullptr,
    [](void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue* v) -> OSStatus {
      // The IDs are unsigned, so without this check an ID of 9 would wrap round to a huge index.
      if (id < 10 || id > 12) return kAudioUnitErr_InvalidParameter;
      *v = static_cast<SmallUnit*>(self)->values[id - 10];
      return noErr;
    },
    [](void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue v,
       UInt32) -> OSStatus {
      if (id < 10 || id > 12) return kAudioUnitErr_InvalidParameter;
      static_cast<SmallUnit*>(self)->values[id - 10] = v;
      return noErr;
    },
    nullptr,
    nullptr,
};
// Each opened instance gets a SmallUnit of its own from the first function, and the second deletes
// it. What the first returns is the pointer that the interface's functions receive as self.
const KvComponentEntry kSmallEntry = {'aufx',
                                      'smal',
                                      'Test',
                                      0,
                                      "Test: Small",
                                      kKvAudioUnitInterface,
                                      &kSmallInterface,
                                      [](ComponentInstance) -> void* { return new SmallUnit; },
                                      [](void* self) { delete static_cast<SmallUnit*>(self); }};
const KvComponentList kSmallList = {KORVANI_COMPONENT_ABI_VERSION, 1, &kSmallEntry};

// A unit of 40 parameters in five clumps, as a large plug-in has them, for the generic view.
struct ManyUnit {
  float values[40] = {};
  ManyUnit() {
    // One starting value for each of the eight names in a group, in the order of kManyNames.
    const float starts[8] = {440, 7, 35, -12, 0.25f, 50, 80, 1};
    // The last parameter of each group is a switch that alternates between groups: 7 / 8 = 0 makes
    // parameter 7 off, and 15 / 8 = 1 makes parameter 15 on. The test that opens this unit relies
    // on 15 being on.
    for (int i = 0; i < 40; ++i) values[i] = starts[i % 8] * (i % 8 == 7 ? (i / 8) % 2 : 1.0f);
  }
};
const char* const kManyClumps[] = {"Oscillator", "Filter", "Envelope", "Modulation", "Effects"};
const char* const kManyNames[] = {"Pitch", "Detune", "Shape", "Level", "Drift", "Phase", "Spread", "Sync"};
// The group is the ID divided by 8 and the name is the remainder. ID 11 gives group 1 and name 3,
// "Filter Level", in decibels from -60 to 100.
void ManyInfo(UInt32 id, AudioUnitParameterInfo* info) {
  *info = {};
  std::snprintf(info->name, sizeof info->name, "%s %s", kManyClumps[id / 8], kManyNames[id % 8]);
  // Clump IDs count from 1 here, and the clump name lookup below takes the 1 off again to index
  // kManyClumps.
  info->clumpID = id / 8 + 1;
  info->flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
  const AudioUnitParameterUnit units[] = {kAudioUnitParameterUnit_Hertz,   kAudioUnitParameterUnit_Cents,
                                          kAudioUnitParameterUnit_Percent, kAudioUnitParameterUnit_Decibels,
                                          kAudioUnitParameterUnit_Seconds, kAudioUnitParameterUnit_Generic,
                                          kAudioUnitParameterUnit_Percent, kAudioUnitParameterUnit_Boolean};
  info->unit = units[id % 8];
  info->minValue = info->unit == kAudioUnitParameterUnit_Hertz      ? 20
                   : info->unit == kAudioUnitParameterUnit_Decibels ? -60
                                                                    : 0;
  info->maxValue = info->unit == kAudioUnitParameterUnit_Hertz     ? 20000
                   : info->unit == kAudioUnitParameterUnit_Boolean ? 1
                                                                   : 100;
  if (info->unit == kAudioUnitParameterUnit_Hertz) info->flags |= kAudioUnitParameterFlag_DisplayLogarithmic;
}
// Built like kSmallInterface, but the IDs run from 0 to 39 and index the values directly, and the
// unit also names its clumps, by which the generic view groups the rows.
const KvAudioUnitInterface kManyInterface = {
    sizeof(KvAudioUnitInterface),
    0,
    [](void*) -> OSStatus { return noErr; },
    [](void*) -> OSStatus { return noErr; },
    [](void*, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, UInt32* size, Boolean*) -> OSStatus {
      if (id == kAudioUnitProperty_ParameterList) return *size = 40 * sizeof(AudioUnitParameterID), noErr;
      if (id == kAudioUnitProperty_ParameterInfo) return *size = sizeof(AudioUnitParameterInfo), noErr;
      if (id == kAudioUnitProperty_ParameterClumpName) return *size = sizeof(AudioUnitParameterNameInfo), noErr;
      return kAudioUnitErr_InvalidProperty;
    },
    [](void*, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement element, void* data, UInt32* size) -> OSStatus {
      if (id == kAudioUnitProperty_ParameterList) {
        auto* ids = static_cast<AudioUnitParameterID*>(data);
        for (UInt32 i = 0; i < 40; ++i) ids[i] = i;
        *size = 40 * sizeof(AudioUnitParameterID);
        return noErr;
      }
      if (id == kAudioUnitProperty_ParameterInfo && element < 40) {
        ManyInfo(element, static_cast<AudioUnitParameterInfo*>(data));
        return noErr;
      }
      if (id == kAudioUnitProperty_ParameterClumpName) {
        // The same struct carries the question and the answer: the clump's ID comes in and its
        // name goes out. The name is newly created and handed over with the answer; nothing here
        // keeps or releases it.
        auto* request = static_cast<AudioUnitParameterNameInfo*>(data);
        if (request->inID < 1 || request->inID > 5) return kAudioUnitErr_InvalidPropertyValue;
        request->outName = CFStringCreateWithCString(nullptr, kManyClumps[request->inID - 1], kCFStringEncodingUTF8);
        return noErr;
      }
      return kAudioUnitErr_InvalidProperty;
    },
    nullptr,
    [](void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue* v) -> OSStatus {
      if (id >= 40) return kAudioUnitErr_InvalidParameter;
      *v = static_cast<ManyUnit*>(self)->values[id];
      return noErr;
    },
    [](void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue v,
       UInt32) -> OSStatus {
      if (id >= 40) return kAudioUnitErr_InvalidParameter;
      static_cast<ManyUnit*>(self)->values[id] = v;
      return noErr;
    },
    nullptr,
    nullptr,
};
const KvComponentEntry kManyEntry = {'aufx',
                                     'many',
                                     'Test',
                                     0,
                                     "Test: Forty",
                                     kKvAudioUnitInterface,
                                     &kManyInterface,
                                     [](ComponentInstance) -> void* { return new ManyUnit; },
                                     [](void* self) { delete static_cast<ManyUnit*>(self); }};
const KvComponentList kManyList = {KORVANI_COMPONENT_ABI_VERSION, 1, &kManyEntry};

TEST_F(ViewTest, GenericViewScreenshotOfFortyParameters) {
  // A static local is initialised once per process, so repeating the test does not register the
  // list again.
  static const bool registered = (TBRegisterComponentList(&kManyList), true);
  (void)registered;
  // The instrument from SetUp makes way for the test unit in the same member, so Param, OpenView
  // and TearDown work on the new one. This has to happen before a view is opened.
  CloseComponent(unit);
  ComponentDescription d{'aufx', 'many', 'Test', 0, 0};
  ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &unit), noErr);
  OpenView({'auvw', 'gnrc', 'appl', 0, 0});
  std::set<std::string> names;
  for (SInt32 id = 0; id < 40; ++id) {
    ControlRef c = Find('gnrc', id + 1);
    ASSERT_NE(c, nullptr) << id;
    CFStringRef name = nullptr;
    ASSERT_EQ(TBCopyControlAccessibleName(c, &name), noErr);
    names.insert(TakeUtf8(name));
  }
  EXPECT_EQ(names.size(), 40u);
  // Parameter 15 is the second group's switch, which ManyUnit starts as on.
  EXPECT_EQ(Shown(Find('gnrv', 15 + 1)), "On") << "a toggle is a check box";
  ASSERT_EQ(TBSetControlValueAsUser(Find('gnrc', 15 + 1), 0), noErr);
  EXPECT_EQ(Param(15), 0.0f);

  // Taller than a screen: the rows scroll inside a view that stays on it; Tab brings a row
  // into sight.
  const Rect pane = Bounds(viewControl);
  EXPECT_LE(pane.bottom - pane.top, 42 + 640);
  // The scrolling area and the search field have IDs from 100000 up, well away from the rows'
  // parameter IDs plus one.
  ControlRef scroll = Find('gnrc', 100001);
  ASSERT_NE(scroll, nullptr);
  const Rect area = Bounds(scroll);
  ControlRef last = Find('gnrc', 23 + 1);  // Envelope Sync, the longer first column's last row
  EXPECT_GT(Bounds(last).bottom, area.bottom) << "it lies below, out of sight";
  ShowWindow(window);
  TBProcessEvents(30);
  Screenshot("generic-view-40");
  // The focus alone has to move the row; the test does not scroll. The bounds are read again
  // afterwards because scrolling changes them.
  ASSERT_EQ(TBFocusControl(last), noErr);
  TBProcessEvents(30);
  EXPECT_LE(Bounds(last).bottom, area.bottom) << "focused, it is scrolled into sight";

  // The search field keeps the rows whose name (or whose group's name) holds what is typed.
  ControlRef search = Find('gnrc', 100000);
  ASSERT_NE(search, nullptr);
  ASSERT_EQ(TBFocusControl(search), noErr);
  ASSERT_EQ(TBTypeText(window, "level"), noErr);
  int shown = 0;
  // Rows that do not match are hidden, not disposed of, so Find still returns them and the count
  // goes by visibility.
  for (SInt32 id = 0; id < 40; ++id) shown += IsControlVisible(Find('gnrc', id + 1)) ? 1 : 0;
  EXPECT_EQ(shown, 5) << "one Level per group";
  // Group 1 starts at parameter 8, Level is the fourth name, at 3, and control IDs are one higher,
  // which makes 12.
  EXPECT_TRUE(IsControlVisible(Find('gnrc', 8 + 3 + 1)));  // Filter Level
  EXPECT_LE(Bounds(Find('gnrc', 8 + 3 + 1)).bottom, area.bottom) << "the matches move up";
  Screenshot("generic-view-40-search");
  // Selects the old text so that typing replaces it. Otherwise the field would hold "levelfilter"
  // and no row would match.
  ASSERT_EQ(TBPressKeys(window, "Ctrl+A"), noErr);
  ASSERT_EQ(TBTypeText(window, "filter"), noErr);
  shown = 0;
  for (SInt32 id = 0; id < 40; ++id) shown += IsControlVisible(Find('gnrc', id + 1)) ? 1 : 0;
  EXPECT_EQ(shown, 8) << "a group's name keeps all of it";
  ASSERT_EQ(TBPressKeys(window, "Ctrl+A"), noErr);
  // An emptied field filters nothing, so the 40 rows must be back.
  ASSERT_EQ(TBPressKeys(window, "Backspace"), noErr);
  shown = 0;
  for (SInt32 id = 0; id < 40; ++id) shown += IsControlVisible(Find('gnrc', id + 1)) ? 1 : 0;
  EXPECT_EQ(shown, 40);
}

TEST_F(ViewTest, GenericViewIsSizedToItsRows) {
  static const bool registered = (TBRegisterComponentList(&kSmallList), true);
  (void)registered;
  CloseComponent(unit);
  ComponentDescription d{'aufx', 'smal', 'Test', 0, 0};
  ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &unit), noErr);
  OpenView({'auvw', 'gnrc', 'appl', 0, 0});
  const Rect b = Bounds(viewControl);
  // A margin of 12 above and below and three rows of 28 make 108. With so few rows there is no
  // strip for a search field, unlike in the large views, where it adds 42.
  EXPECT_EQ(b.bottom - b.top, 2 * 12 + 3 * 28);
  EXPECT_EQ(b.right - b.left, 600);
  EXPECT_EQ(Shown(Find('gnrv', 12 + 1)), "440 Hz");
  // The bypass starts at 1 in SmallUnit. Its unit is Boolean, so it is shown as a word, not as a
  // number.
  EXPECT_EQ(Shown(Find('gnrv', 11 + 1)), "On");
  ASSERT_EQ(TBSetControlValueAsUser(Find('gnrc', 11 + 1), 0), noErr);
  EXPECT_EQ(Param(11), 0.0f);
  Screenshot("generic-view-small");
}

}  // namespace
