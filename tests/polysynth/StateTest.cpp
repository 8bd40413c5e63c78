// The instrument's whole state through the toolbox's property calls: a round trip keeps every
// parameter, the preset and the advanced row; an incomplete or unknown state is read as far as it
// makes sense; a value that is not a state is refused. Factory presets listed and chosen.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "dsp/Parameters.h"
#include "support/Utf8.h"
#include "support/WaitFor.h"
#include "toolbox/testing/TestingUI.h"
#include "toolbox/Toolbox.h"

namespace {

using testsupport::TakeUtf8;
constexpr AudioUnitPropertyID kAdvancedShown = 64000;  // the polysynth's own property

// Holds two open instances of one component, so that a state copied from one can be set on the
// other and must carry everything itself. SetUp initialises neither; a test that renders has to
// call AudioUnitInitialize first.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rescan comes before the search, which looks only among the components known by then.
    TBRescanComponents();
    ComponentDescription d{'aumu', 'Kwvp', 'Kwv0', 0, 0};
    Component c = FindNextComponent(nullptr, &d);
    ASSERT_NE(c, nullptr) << "the instrument is not installed in KORVANI_COMPONENT_PATH";
    ASSERT_EQ(OpenAComponent(c, &first), noErr);
    ASSERT_EQ(OpenAComponent(c, &second), noErr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so either instance may still
    // be null here.
    if (first) CloseComponent(first);
    if (second) CloseComponent(second);
  }

  // Returns a reference that the caller must release, or null if the property call wrote none.
  static CFPropertyListRef CopyState(AudioUnit unit) {
    CFPropertyListRef state = nullptr;
    UInt32 size = sizeof state;
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size),
              noErr);
    return state;
  }
  // The property's data is the reference itself, so its address and a pointer's size are passed,
  // not the dictionary's contents. The status is returned rather than checked, because some tests
  // expect a refusal.
  static OSStatus SetState(AudioUnit unit, CFPropertyListRef state) {
    return AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, sizeof state);
  }
  static float Get(AudioUnit unit, AudioUnitParameterID id) {
    // Starting at -1 gives a defined result if the call fails; the EXPECT lets the test go on.
    AudioUnitParameterValue v = -1;
    EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v), noErr);
    return v;
  }
  // A fatal failure here returns only from this helper; the calling test is marked failed but
  // continues.
  static void Set(AudioUnit unit, AudioUnitParameterID id, float v) {
    ASSERT_EQ(AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, v, 0), noErr);
  }

  AudioUnit first = nullptr, second = nullptr;
};

// A dictionary of parameters by name, as a saved state holds it.
CFMutableDictionaryRef StateWithParameters(std::initializer_list<std::pair<const char*, Float64>> values) {
  // The outer dictionary gets a single entry, "parameters". Preset and advanced row are left out,
  // so what this builds is an incomplete state.
  CFMutableDictionaryRef state = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  CFMutableDictionaryRef parameters = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  for (const auto& [name, value] : values) {
    CFStringRef key = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
    CFDictionarySetValue(parameters, key, number);
    CFRelease(number);
    CFRelease(key);
  }
  CFDictionarySetValue(state, CFSTR("parameters"), parameters);
  CFRelease(parameters);
  // The caller owns the result and releases it after use.
  return state;
}

TEST_F(StateTest, RoundTripKeepsEveryParameterThePresetAndTheAdvancedRow) {
  // The preset has to be set before the loop: loading it afterwards would overwrite the values set
  // there. For the same reason the loop starts at 1, past the preset's own id 0.
  Set(first, polysynth::kPreset, 3);  // "Deep Bass"
  // Every parameter moved off the preset, to a value inside its range.
  for (UInt32 id = 1; id < polysynth::kParamCount; ++id) {
    const polysynth::ParamSpec& spec = polysynth::Spec(id);
    // Takes the point 37% of the way up the range and passes it through ClampToRange. A range of 0
    // to 100 gives 37, one of 20 to 120 gives 57.
    Set(first, id, polysynth::ClampToRange(id, spec.minValue + (spec.maxValue - spec.minValue) * 0.37f));
  }
  const UInt32 shown = 1;
  ASSERT_EQ(AudioUnitSetProperty(first, kAdvancedShown, kAudioUnitScope_Global, 0, &shown, sizeof shown), noErr);

  CFPropertyListRef state = CopyState(first);
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(CFGetTypeID(state), CFDictionaryGetTypeID());
  EXPECT_EQ(CFGetRetainCount(state), 1);  // the caller's to release
  ASSERT_EQ(SetState(second, state), noErr);
  // Released before anything is read back, so the second instance cannot lean on the test's
  // reference.
  CFRelease(state);

  // Starts at 0, unlike the loop above, so the preset parameter is compared too.
  for (UInt32 id = 0; id < polysynth::kParamCount; ++id)
    EXPECT_FLOAT_EQ(Get(second, id), Get(first, id)) << polysynth::Spec(id).name;
  // Starts at 0 so that a call that succeeds without writing anything fails the check for 1.
  UInt32 secondShown = 0, size = sizeof secondShown;
  ASSERT_EQ(AudioUnitGetProperty(second, kAdvancedShown, kAudioUnitScope_Global, 0, &secondShown, &size), noErr);
  EXPECT_EQ(secondShown, 1u);
  AUPreset preset{};
  // The size goes in as the room available, and it last held that of a UInt32, so it is set again
  // for the larger AUPreset.
  size = sizeof preset;
  ASSERT_EQ(AudioUnitGetProperty(second, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &preset, &size),
            noErr);
  // The number is still 3 although the other parameters were moved away from the preset's values:
  // editing does not clear the chosen preset.
  EXPECT_EQ(preset.presetNumber, 3);
  EXPECT_EQ(TakeUtf8(preset.presetName), polysynth::FactoryPreset(3).name);
}

TEST_F(StateTest, MissingParameterTakesItsDefaultAndUnknownNamesAreIgnored) {
  // Both parameters get a value first, so the state has something to replace: cutoff goes from 300
  // to the 632 it names, and resonance, which it does not name, goes from 90 to its default.
  Set(second, polysynth::kFilterResonance, 90);
  Set(second, polysynth::kFilterCutoff, 300);
  // One known name and one that no parameter has; the unknown one must not turn the result into an
  // error.
  CFMutableDictionaryRef state = StateWithParameters({{"Cutoff", 632}, {"Wobble Depth", 5}});
  ASSERT_EQ(SetState(second, state), noErr);
  CFRelease(state);
  EXPECT_FLOAT_EQ(Get(second, polysynth::kFilterCutoff), 632);
  EXPECT_FLOAT_EQ(Get(second, polysynth::kFilterResonance), polysynth::Spec(polysynth::kFilterResonance).defaultValue);
}

TEST_F(StateTest, ValueThatIsNotAStateIsRefusedAndChangesNothing) {
  // The value 300 is the marker: it is read again after each refused state to show that nothing
  // was applied.
  Set(second, polysynth::kFilterCutoff, 300);
  const Float64 number = 1;
  CFNumberRef notADictionary = CFNumberCreate(nullptr, kCFNumberFloat64Type, &number);
  CFMutableDictionaryRef parametersNotADictionary = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  // The number serves two cases: as a state by itself, and as the wrong kind of value under
  // "parameters" in a proper dictionary.
  CFDictionarySetValue(parametersNotADictionary, CFSTR("parameters"), notADictionary);
  const struct {
    const char* what;
    CFPropertyListRef state;
  } cases[] = {
      {"a number", notADictionary}, {"parameters not a dictionary", parametersNotADictionary}, {"null", nullptr}};
  for (const auto& c : cases) {
    // In the null case the data pointer and size are still valid, as SetState passes the address
    // of its argument; only the reference stored there is null.
    EXPECT_EQ(SetState(second, c.state), kAudioUnitErr_InvalidPropertyValue) << c.what;
    EXPECT_FLOAT_EQ(Get(second, polysynth::kFilterCutoff), 300) << c.what;
  }
  // The dictionary goes before the number it refers to.
  CFRelease(parametersNotADictionary);
  CFRelease(notADictionary);
}

TEST_F(StateTest, FactoryPresetsAreListedAndChosenByNumber) {
  CFArrayRef presets = nullptr;
  UInt32 size = sizeof presets;
  ASSERT_EQ(AudioUnitGetProperty(first, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets, &size),
            noErr);
  ASSERT_EQ(CFArrayGetCount(presets), polysynth::kPresetCount);
  // A preset's number is its index in the array, so entry i must have the name of
  // FactoryPreset(i).
  for (int i = 0; i < polysynth::kPresetCount; ++i)
    EXPECT_STREQ(
        CFStringGetCStringPtr(static_cast<CFStringRef>(CFArrayGetValueAtIndex(presets, i)), kCFStringEncodingUTF8),
        polysynth::FactoryPreset(i).name);
  CFRelease(presets);

  // The name is null: the number alone makes the choice.
  AUPreset choose{3, nullptr};
  ASSERT_EQ(
      AudioUnitSetProperty(first, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &choose, sizeof choose),
      noErr);
  // Reading one of the preset's values shows that its sound was loaded, not just its number
  // stored.
  EXPECT_FLOAT_EQ(Get(first, polysynth::kFilterCutoff), polysynth::FactoryPreset(3).values[polysynth::kFilterCutoff]);
  // Valid numbers run from 0 to kPresetCount - 1, so this is the first one past the end.
  AUPreset outOfRange{polysynth::kPresetCount, nullptr};
  EXPECT_EQ(AudioUnitSetProperty(first, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &outOfRange,
                                 sizeof outOfRange),
            kAudioUnitErr_InvalidPropertyValue);
}

// Counts calls without looking at their arguments. The counter is a plain int, so the listener has
// to run on the thread that reads it.
void CountReport(void* refCon, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
  ++*static_cast<int*>(refCon);
}

// One render of the unit's own buffers, on a thread of its own as the audio thread renders.
void RenderOnAnotherThread(AudioUnit unit) {
  std::thread audio([unit] {
    // Has the layout of an AudioBufferList with two buffers, since the real type declares room for
    // only one. The null data pointers ask the unit to supply its own memory.
    struct {
      UInt32 n;
      AudioBuffer b[2];
    } list{2, {{1, 0, nullptr}, {1, 0, nullptr}}};
    AudioTimeStamp stamp{};
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 64, reinterpret_cast<AudioBufferList*>(&list)), noErr);
  });
  // Joining here means the render is over when the function returns, so a message sent before the
  // call has been through a render.
  audio.join();
}

TEST_F(StateTest, EveryPresetItLoadsIsReportedToItsListenersAlsoOneChosenAgain) {
  // The expected count runs 1 for the property, 2 for the parameter, 3 for a restored state, still
  // 3 after a cutoff change, then 4 and 5 for the two program changes.
  int reports = 0;
  ASSERT_EQ(AudioUnitAddPropertyListener(first, kAudioUnitProperty_PresentPreset, CountReport, &reports), noErr);
  AUPreset choose{3, nullptr};
  ASSERT_EQ(
      AudioUnitSetProperty(first, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &choose, sizeof choose),
      noErr);
  EXPECT_EQ(reports, 1) << "a choice on the main thread is reported at once";
  Set(first, polysynth::kPreset, 4);
  EXPECT_EQ(reports, 2);
  CFPropertyListRef state = CopyState(second);
  ASSERT_EQ(SetState(first, state), noErr);
  CFRelease(state);
  EXPECT_EQ(reports, 3);
  Set(first, polysynth::kFilterCutoff, 500);
  EXPECT_EQ(reports, 3) << "another parameter loads no preset";

  ASSERT_EQ(AudioUnitInitialize(first), noErr);
  // The same program twice: the second leaves the preset number at 6 and must be reported all the
  // same.
  for (int program : {6, 6}) {
    ASSERT_EQ(MusicDeviceMIDIEvent(first, 0xC0, program, 0, 0), noErr);
    // Taken before the render, so a report is counted whether it comes during the render or later.
    const int before = reports;
    RenderOnAnotherThread(first);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
          // The report of a preset loaded while rendering on another thread may arrive only when
          // this thread processes events, so the wait keeps processing them. The comparison is
          // exact: a second report for one change does not count as success.
          TBProcessEvents(5);
          return reports == before + 1;
        },
        5))
        << "the program change's preset was not reported";
    EXPECT_EQ(Get(first, polysynth::kPreset), program);
  }
  ASSERT_EQ(MusicDeviceMIDIEvent(first, 0x90, 60, 100, 0), noErr);
  RenderOnAnotherThread(first);
  // Gives a wrongly queued report the chance to arrive before the count is checked.
  TBProcessEvents(50);
  EXPECT_EQ(reports, 5) << "a note loads no preset";
}

}  // namespace
