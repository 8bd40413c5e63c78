// The editor views in a real window: the instrument's own panel and the generic view, built
// from the instrument, following its parameters both ways, resizing, and their screenshots.
#include <gtest/gtest.h>

#include <cstdio>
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

constexpr OSType kControls = 'Kwvp', kReadouts = 'Kwvr';
constexpr AudioUnitParameterID kPreset = 0, kOsc1Wave = 1, kCutoff = 12, kResonance = 13, kVolume = 34;

using testsupport::TakeUtf8;

struct Records {
  int boundsChanged = 0;
  static OSStatus OnBounds(EventHandlerCallRef, EventRef event, void* data) {
    if (GetEventKind(event) == kEventControlBoundsChanged) ++static_cast<Records*>(data)->boundsChanged;
    return eventNotHandledErr;
  }
};

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TBRescanComponents();
    ASSERT_EQ(CreateNibReference(CFSTR("synthtest"), &nib), noErr);
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("ViewWindow"), &window), noErr);
    ComponentDescription d{'aumu', 'Kwvp', 'Kwv0', 0, 0};
    Component c = FindNextComponent(nullptr, &d);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(OpenAComponent(c, &unit), noErr);
  }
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
    const Float32Point location{0, 0}, size{static_cast<Float32>(r.right), static_cast<Float32>(r.bottom)};
    ASSERT_EQ(AudioUnitCarbonViewCreate(view, unit, window, root, &location, &size, &viewControl), noErr);
    ASSERT_NE(viewControl, nullptr);
    Fit();
  }
  void OpenOwnView() {
    ComponentDescription d{};
    UInt32 size = sizeof d;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, &d, &size),
              noErr);
    OpenView(d);
  }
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
    return GetControlByID(window, &cid, &c) == noErr ? c : nullptr;
  }
  std::string Shown(ControlRef c) {
    CFStringRef text = nullptr;
    return c && TBCopyShownControlText(c, &text) == noErr ? TakeUtf8(text) : std::string();
  }
  float Param(AudioUnitParameterID id) {
    float v = -1;
    AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v);
    return v;
  }
  void Screenshot(const char* name) {
#if defined(__SANITIZE_THREAD__)
    // Qt paints with its own thread pool, which is not built for ThreadSanitizer: every
    // grab reports races inside Qt. The screenshots come from the other builds.
    (void)name;
    return;
#endif
    ShowWindow(window);
    TBProcessEvents(150);
    const std::string path = testsupport::ArtifactDir() + "/" + name;
    ASSERT_EQ(TBGrabWindow(window, path.c_str()), noErr);
    EXPECT_GT(std::filesystem::file_size(path), 2000u);
  }

  ScopedEnv nibPath{"KORVANI_NIB_PATH", SYNTH_TEST_NIB_DIR};
  IBNibRef nib = nullptr;
  WindowRef window = nullptr;
  AudioUnit unit = nullptr;
  AudioUnitCarbonView view = nullptr;
  ControlRef viewControl = nullptr;
};

TEST_F(ViewTest, OwnViewBuildsItsPanelInTheWindow) {
  OpenOwnView();
  const Rect b = Bounds(viewControl);
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.top, 0);
  EXPECT_GE(b.right - b.left, 800);
  EXPECT_GE(b.bottom - b.top, 300);
  EXPECT_EQ(Find(kControls, 1000), viewControl);
  EXPECT_EQ(Shown(Find(kControls, kPreset + 1)), "Warm Pad");
  EXPECT_EQ(Shown(Find(kControls, kOsc1Wave + 1)), "Saw");
  EXPECT_EQ(Shown(Find(kReadouts, kCutoff + 1)), "1.40 kHz");
  EXPECT_EQ(Shown(Find(kReadouts, kVolume + 1)), "-6.0 dB");
  // Every control sits inside the panel.
  for (SInt32 id = 1; id <= 38; ++id) {
    ControlRef c = Find(kControls, id);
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
  ShowWindow(window);
  ASSERT_EQ(AudioUnitSetParameter(unit, kCutoff, kAudioUnitScope_Global, 0, 440, 0), noErr);
  ASSERT_EQ(AudioUnitSetParameter(unit, kOsc1Wave, kAudioUnitScope_Global, 0, 4, 0), noErr);
  TBProcessEvents(120);  // the view polls at about 30 Hz
  EXPECT_EQ(Shown(Find(kReadouts, kCutoff + 1)), "440 Hz");
  EXPECT_EQ(Shown(Find(kControls, kOsc1Wave + 1)), "Pulse");
  MusicDeviceMIDIEvent(unit, 0xC0, 3, 0, 0);  // a program change reaches the pop-up too
  ASSERT_EQ(AudioUnitSetParameter(unit, kPreset, kAudioUnitScope_Global, 0, 3, 0), noErr);
  TBProcessEvents(120);
  EXPECT_EQ(Shown(Find(kControls, kPreset + 1)), "Deep Bass");
  EXPECT_EQ(Shown(Find(kReadouts, kCutoff + 1)), "180 Hz");
}

TEST_F(ViewTest, UserChangesSetTheParameters) {
  OpenOwnView();
  ASSERT_EQ(TBSetControlValueAsUser(Find(kControls, kResonance + 1), 1000), noErr);
  EXPECT_EQ(Param(kResonance), 100.0f);
  EXPECT_EQ(Shown(Find(kReadouts, kResonance + 1)), "100 %");
  ASSERT_EQ(TBSetControlValueAsUser(Find(kControls, kCutoff + 1), 0), noErr);
  EXPECT_FLOAT_EQ(Param(kCutoff), 20.0f);
  ASSERT_EQ(TBSetControlValueAsUser(Find(kControls, kOsc1Wave + 1), 1), noErr);
  EXPECT_EQ(Param(kOsc1Wave), 0.0f);
  ASSERT_EQ(TBSetControlValueAsUser(Find(kControls, kPreset + 1), 6), noErr);
  EXPECT_EQ(Param(kPreset), 5.0f);
  EXPECT_EQ(Shown(Find(kControls, kOsc1Wave + 1)), "Sine") << "the preset's values show at once";
}

TEST_F(ViewTest, AdvancedButtonResizesTheViewControl) {
  OpenOwnView();
  Records records;
  EventHandlerRef handler = nullptr;
  const EventTypeSpec boundsChanged{kEventClassControl, kEventControlBoundsChanged};
  ASSERT_EQ(InstallEventHandler(GetControlEventTarget(viewControl), Records::OnBounds, 1, &boundsChanged, &records,
                                &handler),
            noErr);
  const Rect closed = Bounds(viewControl);
  ControlRef button = Find(kControls, 1001);
  ControlRef advanced = Find(kControls, 1002);
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(IsControlVisible(advanced));
  EXPECT_EQ(Shown(button), "Show Advanced");

  ASSERT_EQ(TBClickControl(button), noErr);
  const Rect open = Bounds(viewControl);
  EXPECT_EQ(records.boundsChanged, 1);
  EXPECT_GT(open.bottom, closed.bottom);
  EXPECT_EQ(open.right, closed.right);
  EXPECT_GE(open.bottom, Bounds(advanced).bottom) << "the advanced section fits in the grown view";
  EXPECT_EQ(Shown(button), "Hide Advanced");
  Fit();
  TBProcessEvents(50);
  EXPECT_TRUE(IsControlVisible(advanced));
  Screenshot("polysynth-view-advanced.png");

  ASSERT_EQ(TBClickControl(button), noErr);
  EXPECT_EQ(records.boundsChanged, 2);
  EXPECT_EQ(Bounds(viewControl).bottom, closed.bottom);
  EXPECT_FALSE(IsControlVisible(advanced));
  RemoveEventHandler(handler);
}

// The unit keeps whether the row is shown (it is part of its state): the button writes it and a
// view made for a unit that says so opens with the row shown.
TEST_F(ViewTest, AdvancedRowIsTheUnitsToKeep) {
  constexpr AudioUnitPropertyID kAdvancedShown = 64000;
  auto unitSays = [&] {
    UInt32 shown = 2, size = sizeof shown;
    EXPECT_EQ(AudioUnitGetProperty(unit, kAdvancedShown, kAudioUnitScope_Global, 0, &shown, &size), noErr);
    return shown;
  };
  OpenOwnView();
  EXPECT_EQ(unitSays(), 0u);
  ASSERT_EQ(TBClickControl(Find(kControls, 1001)), noErr);
  EXPECT_EQ(unitSays(), 1u);

  CloseComponent(view);
  view = nullptr;
  TBProcessEvents(20);
  OpenOwnView();
  EXPECT_TRUE(IsControlVisible(Find(kControls, 1002)));
  EXPECT_EQ(Shown(Find(kControls, 1001)), "Hide Advanced");
}

TEST_F(ViewTest, ClosingTheViewLeavesNoControlsBehind) {
  OpenOwnView();
  ASSERT_NE(Find(kControls, kCutoff + 1), nullptr);
  CloseComponent(view);
  view = nullptr;
  TBProcessEvents(50);  // the poll timer is gone: nothing touches disposed controls
  EXPECT_EQ(Find(kControls, kCutoff + 1), nullptr);
  EXPECT_EQ(Find(kControls, 1000), nullptr);
}

TEST_F(ViewTest, OwnViewScreenshot) {
  OpenOwnView();
  Screenshot("polysynth-view.png");
}

TEST_F(ViewTest, GenericViewHasARowPerParameter) {
  OpenView({'auvw', 'gnrc', 'appl', 0, 0});
  UInt32 size = 0;
  ASSERT_EQ(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr),
            noErr);
  const int rows = static_cast<int>(size / sizeof(AudioUnitParameterID));
  ASSERT_GT(rows, 20);
  const Rect b = Bounds(viewControl);
  EXPECT_EQ(b.bottom - b.top, 2 * 12 + (rows + 1) / 2 * 28) << "many rows go in two columns";
  EXPECT_EQ(b.right - b.left, 2 * 600);
  for (int id = 0; id < rows; ++id) EXPECT_NE(Find('gnrc', id + 1), nullptr) << id;
  EXPECT_EQ(Shown(Find('gnrc', kOsc1Wave + 1)), "Saw") << "indexed values by name";
  EXPECT_EQ(Shown(Find('gnrv', kCutoff + 1)), "1400 Hz");
  Screenshot("generic-view.png");
}

TEST_F(ViewTest, GenericViewFollowsParametersBothWays) {
  OpenView({'auvw', 'gnrc', 'appl', 0, 0});
  ShowWindow(window);
  ASSERT_EQ(AudioUnitSetParameter(unit, kCutoff, kAudioUnitScope_Global, 0, 440, 0), noErr);
  TBProcessEvents(120);
  EXPECT_EQ(Shown(Find('gnrv', kCutoff + 1)), "440 Hz");
  ASSERT_EQ(TBSetControlValueAsUser(Find('gnrc', kResonance + 1), 1000), noErr);
  EXPECT_EQ(Param(kResonance), 100.0f);
  EXPECT_EQ(Shown(Find('gnrv', kResonance + 1)), "100 %");
  ASSERT_EQ(TBSetControlValueAsUser(Find('gnrc', kOsc1Wave + 1), 2), noErr);
  EXPECT_EQ(Param(kOsc1Wave), 1.0f);
}

// A unit of three parameters, registered from the test program, for the generic view's size.
struct SmallUnit {
  float values[3] = {0.5f, 1, 440};
};
const char* const kSmallNames[] = {"Mix", "Bypass", "Frequency"};
const KvAudioUnitInterface kSmallInterface = {
    sizeof(KvAudioUnitInterface),
    0,
    [](void*) -> OSStatus { return noErr; },
    [](void*) -> OSStatus { return noErr; },
    [](void*, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, UInt32* size, Boolean*) -> OSStatus {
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
      if (id == kAudioUnitProperty_ParameterInfo && element >= 10 && element <= 12) {
        AudioUnitParameterInfo info{};
        std::snprintf(info.name, sizeof info.name, "%s", kSmallNames[element - 10]);
        const AudioUnitParameterUnit units[] = {kAudioUnitParameterUnit_Generic, kAudioUnitParameterUnit_Boolean,
                                                kAudioUnitParameterUnit_Hertz};
        info.unit = units[element - 10];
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
const KvComponentEntry kSmallEntry = {'aufx', 'smal', 'Test', 0, "Test: Small", kKvAudioUnitInterface,
                                      &kSmallInterface, [](ComponentInstance) -> void* { return new SmallUnit; },
                                      [](void* self) { delete static_cast<SmallUnit*>(self); }};
const KvComponentList kSmallList = {KORVANI_COMPONENT_ABI_VERSION, 1, &kSmallEntry};

TEST_F(ViewTest, GenericViewIsSizedToItsRows) {
  static const bool registered = (TBRegisterComponentList(&kSmallList), true);
  (void)registered;
  CloseComponent(unit);
  ComponentDescription d{'aufx', 'smal', 'Test', 0, 0};
  ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &unit), noErr);
  OpenView({'auvw', 'gnrc', 'appl', 0, 0});
  const Rect b = Bounds(viewControl);
  EXPECT_EQ(b.bottom - b.top, 2 * 12 + 3 * 28);
  EXPECT_EQ(b.right - b.left, 600);
  EXPECT_EQ(Shown(Find('gnrv', 12 + 1)), "440 Hz");
  EXPECT_EQ(Shown(Find('gnrv', 11 + 1)), "On");
  ASSERT_EQ(TBSetControlValueAsUser(Find('gnrc', 11 + 1), 0), noErr);
  EXPECT_EQ(Param(11), 0.0f);
  Screenshot("generic-view-small.png");
}

}  // namespace
