// The plug-in interface as TBInstrumentAdapter serves it over a small instrument: the sizes,
// scopes and writable flags of the properties, the errors for a wrong scope, a short buffer or a
// value out of range, the unit's own properties, and the preset reports its listeners get.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Utf8.h"
#include "support/WaitFor.h"
#include "toolbox/AudioUnitProperties.h"
#include "toolbox/InstrumentAdapter.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingUI.h"

namespace {

using testsupport::TakeUtf8;

// The ids are neither consecutive nor positions in the parameter list, so code that mixed up an id
// with an index would fail here. The tests use the gap: id 5 lies between the two and must be
// refused.
constexpr AudioUnitParameterID kLevel = 3, kMode = 7;
constexpr AudioUnitPropertyID kCounter = 64010;  // UInt32, global, writable
constexpr AudioUnitPropertyID kMeter = 64011;    // Float32, global, read only
const CFStringRef kLevelKey = CFSTR("level");

// Two parameters in two clumps, two presets (a program change chooses one), a state of one
// number, and two properties of its own. It renders its level as a constant.
class __attribute__((visibility("hidden"))) SmallInstrument : public TBInstrument {
 public:
  // The order of these entries is the order in which the parameter list gives the ids, kLevel
  // before kMode. The number before the value names is the clump, counted from 1: Mode has 2,
  // which is "Shape" in Clumps().
  SmallInstrument() {
    mParameters.push_back({kLevel, "Level", kAudioUnitParameterUnit_Decibels, "", -60, 6, 0, 0, 1, {}});
    mParameters.push_back({kMode,
                           "Mode",
                           kAudioUnitParameterUnit_Indexed,
                           "",
                           0,
                           2,
                           0,
                           kAudioUnitParameterFlag_ValuesHaveStrings,
                           2,
                           {{0, "Soft"}, {1, "Hard"}, {2, "Fold"}}});
  }
  const std::vector<TBParameterDescription>& Parameters() const override { return mParameters; }
  std::vector<std::string> Clumps() const override { return {"Output", "Shape"}; }
  // An unknown id leaves value untouched. Scopes are not seen here, so the refusal of a parameter
  // call in the input or output scope has to come from the adapter.
  OSStatus GetParameter(AudioUnitParameterID id, AudioUnitParameterValue& value) const override {
    if (id != kLevel && id != kMode) return kAudioUnitErr_InvalidParameter;
    value = (id == kLevel ? mLevel : mMode).load();
    return noErr;
  }
  // Stores the value as given, with no check against the range in mParameters. It leaves mPreset
  // and mLoads alone, which is why an edit neither changes the present preset nor counts as a
  // preset load.
  OSStatus SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value) override {
    if (id != kLevel && id != kMode) return kAudioUnitErr_InvalidParameter;
    (id == kLevel ? mLevel : mMode).store(value);
    return noErr;
  }
  std::vector<std::string> FactoryPresets() override { return {"Quiet", "Loud"}; }
  // Does not check the number itself: Render passes on 0 and 1 only, and the tests expect the
  // adapter to refuse -1 and 2. mLoads goes up even when the same preset is chosen again, so a
  // repeated choice can be told apart from no choice, which the preset number alone could not
  // show.
  OSStatus ChoosePreset(int number) override {
    mPreset = number;
    mLevel = number == 0 ? -20.0f : 0.0f;
    ++mLoads;
    return noErr;
  }
  // Gives -1 until a preset is first chosen, which the host test reads back as number -1 with an
  // empty name.
  int PresentPreset() override { return mPreset; }
  uint32_t PresetLoads() const override { return mLoads.load(); }
  // The caller owns the dictionary returned and must release it. Only the level is saved, not the
  // mode or the preset number, so restoring a state cannot bring back either of those.
  CFPropertyListRef CopyState() override {
    CFMutableDictionaryRef state =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const Float64 level = mLevel;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberFloat64Type, &level);
    CFDictionarySetValue(state, kLevelKey, number);
    // The dictionary retains its values through the value callbacks, so the reference from
    // CFNumberCreate has to be given up here or the number would leak.
    CFRelease(number);
    return state;
  }
  // A null state or one that is no dictionary is refused with the level unchanged. A dictionary
  // without a usable number is accepted and sets the level to 0. mPreset and mLoads stay as they
  // were, so a restore does not look like a preset load.
  OSStatus RestoreState(CFPropertyListRef state) override {
    if (!state || CFGetTypeID(state) != CFDictionaryGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;
    CFTypeRef number = CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), kLevelKey);
    Float64 level = 0;
    // The type is checked first because CFNumberGetValue may only be given a CFNumber, and a
    // dictionary can hold any type under this key. The number is borrowed from the dictionary and
    // is not released.
    if (number && CFGetTypeID(number) == CFNumberGetTypeID())
      CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberFloat64Type, &level);
    mLevel = static_cast<float>(level);
    return noErr;
  }
  Float64 LatencySeconds() const override { return 0.005; }
  // Messages are handled before the samples are written, so a program change sets the level for
  // the whole block it arrives with. The level is turned from decibels into a factor: preset 0 at
  // -20 gives 10^(-20/20) = 0.1, preset 1 at 0 gives 1.
  OSStatus Render(AudioUnitRenderActionFlags& flags, AudioBufferList& buffers, UInt32 frames,
                  std::span<const KvMIDIMessage> messages) override {
    // Masking with 0xF0 drops the channel, so a program change counts on every channel: 0xC5
    // becomes 0xC0. The data1 < 2 test keeps ChoosePreset to the two presets there are; other
    // programs and other messages, such as a note's 0x90, are ignored.
    for (const KvMIDIMessage& m : messages)
      if ((m.status & 0xF0) == 0xC0 && m.data1 < 2) ChoosePreset(m.data1);
    for (UInt32 b = 0; b < buffers.mNumberBuffers; ++b) {
      if (!buffers.mBuffers[b].mData) return paramErr;
      auto* samples = static_cast<float*>(buffers.mBuffers[b].mData);
      // Writes frames floats to each buffer, which takes every buffer to hold a single channel of
      // at least that many samples.
      std::fill(samples, samples + frames, std::pow(10.0f, mLevel / 20.0f));
    }
    // The output is a constant above zero, so the flag must not tell the caller that the buffers
    // are silent.
    flags &= ~kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
  }
  // Size and writable are set only on success. An unknown scope such as 3 would get
  // kAudioUnitErr_InvalidProperty from here, yet the tests expect kAudioUnitErr_InvalidScope, so
  // the adapter has to judge the scope before this answer counts.
  OSStatus CustomPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement, UInt32& size,
                              bool& writable) override {
    if (scope != kAudioUnitScope_Global || (id != kCounter && id != kMeter)) return kAudioUnitErr_InvalidProperty;
    size = 4;
    writable = id == kCounter;
    return noErr;
  }
  // Gets no buffer size and copies 4 bytes, so it relies on the adapter having compared the
  // caller's buffer with the size from CustomPropertyInfo. Any id other than kCounter reads as the
  // meter, which holds because only two ids are announced.
  OSStatus GetCustomProperty(AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, void* data) override {
    const Float32 meter = 0.5f;
    if (id == kCounter)
      std::memcpy(data, &mCounter, 4);
    else
      std::memcpy(data, &meter, 4);
    return noErr;
  }
  // Ignores the id and the size: kCounter is the only property announced as writable, and the
  // tests expect a write to kMeter or one of 2 bytes to be refused by the adapter.
  OSStatus SetCustomProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void* data, UInt32) override {
    std::memcpy(&mCounter, data, 4);
    return noErr;
  }

 private:
  std::vector<TBParameterDescription> mParameters;
  // Atomic because Render, which the host tests run on a thread of its own, reads and sets the
  // level while the main thread gets and sets parameters.
  std::atomic<float> mLevel{0}, mMode{0};
  int mPreset = -1;
  std::atomic<uint32_t> mLoads{0};
  UInt32 mCounter = 0;
};

// Has static storage, as kList keeps a pointer to it and the toolbox is handed kList for the rest
// of the process.
constexpr KvComponentEntry kEntry =
    TBMakeInstrumentEntry<SmallInstrument>('aumu', 'Ksml', 'Kwv0', "In-process small instrument");
const KvComponentList kList{KORVANI_COMPONENT_ABI_VERSION, 1, &kEntry};

// The adapter's calls on one instance, without the toolbox in between.
class InstrumentAdapterTest : public ::testing::Test {
 protected:
  // Opens the unit with a null component instance, as no toolbox is involved. The pointer returned
  // is the first argument of every call in the interface, and TearDown must hand the same one to
  // close.
  void SetUp() override { self = kEntry.open(nullptr); }
  void TearDown() override { kEntry.close(self); }

  OSStatus Info(AudioUnitPropertyID id, AudioUnitScope scope, UInt32* size, Boolean* writable,
                AudioUnitElement element = 0) {
    return calls.getPropertyInfo(self, id, scope, element, size, writable);
  }
  // T may be an array, and then sizeof(T) covers all of it: two parameter ids make 8 bytes. A test
  // passes a smaller size to play a short buffer. The size is a local copy, so what the call
  // writes back to it is lost; tests that check it call getProperty directly.
  template <class T>
  OSStatus Get(AudioUnitPropertyID id, T& value, UInt32 size = sizeof(T), AudioUnitScope scope = kAudioUnitScope_Global,
               AudioUnitElement element = 0) {
    return calls.getProperty(self, id, scope, element, &value, &size);
  }
  template <class T>
  OSStatus Set(AudioUnitPropertyID id, const T& value, UInt32 size = sizeof(T),
               AudioUnitScope scope = kAudioUnitScope_Global, AudioUnitElement element = 0) {
    return calls.setProperty(self, id, scope, element, &value, size);
  }
  // Renders one mono buffer with no time stamp and no MIDI messages. The array holds 64 samples,
  // so frames must not go beyond 64.
  OSStatus Render(UInt32 frames, UInt32 bus = 0) {
    float samples[64] = {};
    AudioBufferList list{1, {{1, static_cast<UInt32>(sizeof samples), samples}}};
    AudioUnitRenderActionFlags flags = 0;
    return calls.render(self, &flags, nullptr, bus, frames, &list, nullptr, 0);
  }

  const KvAudioUnitInterface& calls = TBInstrumentAdapter::kInterface;
  void* self = nullptr;
};

TEST_F(InstrumentAdapterTest, PropertiesHaveTheirSizeAndWritableFlagInTheirScopesOnly) {
  struct Case {
    const char* what;
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    OSStatus status;
    UInt32 size;
    bool writable;
  };
  // The list's 8 bytes are two ids of 4 bytes each. The size and flag in a refused row are
  // placeholders and are not compared. A known scope that lacks the property gives
  // kAudioUnitErr_InvalidProperty, while a scope number above output gives
  // kAudioUnitErr_InvalidScope, also for the unit's own properties.
  const Case cases[] = {
      {"parameter list", kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, noErr, 8, false},
      {"parameter list, input", kAudioUnitProperty_ParameterList, kAudioUnitScope_Input, kAudioUnitErr_InvalidProperty,
       0, false},
      {"parameter info", kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, noErr,
       sizeof(AudioUnitParameterInfo), false},
      {"state", kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, noErr, sizeof(CFTypeRef), true},
      {"state, output", kAudioUnitProperty_ClassInfo, kAudioUnitScope_Output, kAudioUnitErr_InvalidProperty, 0, false},
      {"factory presets", kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, noErr, sizeof(CFTypeRef), false},
      {"present preset", kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, noErr, sizeof(AUPreset), true},
      {"sample rate, output", kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, noErr, sizeof(Float64), true},
      {"sample rate, input", kAudioUnitProperty_SampleRate, kAudioUnitScope_Input, kAudioUnitErr_InvalidProperty, 0,
       false},
      {"stream format, output", kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, noErr,
       sizeof(AudioStreamBasicDescription), true},
      {"stream format, global", kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, kAudioUnitErr_InvalidProperty,
       0, false},
      {"element count, input", kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, noErr, 4, false},
      {"latency", kAudioUnitProperty_Latency, kAudioUnitScope_Global, noErr, sizeof(Float64), false},
      {"maximum frames", kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, noErr, 4, true},
      {"clump names", kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, noErr,
       sizeof(AudioUnitParameterNameInfo), false},
      {"value strings", kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global, noErr,
       sizeof(AudioUnitParameterStringFromValue), false},
      {"no view of its own", kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global,
       kAudioUnitErr_InvalidProperty, 0, false},
      {"its own, writable", kCounter, kAudioUnitScope_Global, noErr, 4, true},
      {"its own, read only", kMeter, kAudioUnitScope_Global, noErr, 4, false},
      {"its own, output", kMeter, kAudioUnitScope_Output, kAudioUnitErr_InvalidProperty, 0, false},
      {"unknown", 4242, kAudioUnitScope_Global, kAudioUnitErr_InvalidProperty, 0, false},
      {"a scope above output", kAudioUnitProperty_ParameterList, 7, kAudioUnitErr_InvalidScope, 0, false},
      {"its own, a scope above output", kCounter, 3, kAudioUnitErr_InvalidScope, 0, false},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so a call that succeeds without filling them in cannot pass on the
    // values of the row before.
    UInt32 size = 0;
    Boolean writable = false;
    EXPECT_EQ(Info(c.id, c.scope, &size, &writable), c.status) << c.what;
    if (c.status != noErr) continue;
    EXPECT_EQ(size, c.size) << c.what;
    EXPECT_EQ(writable != 0, c.writable) << c.what;
  }
}

TEST_F(InstrumentAdapterTest, ShortOrMissingBuffersAreRefusedAndSizesAreGiven) {
  AudioUnitParameterID ids[2] = {};
  EXPECT_EQ(Get(kAudioUnitProperty_ParameterList, ids, 4), paramErr) << "room for one of two";
  AudioUnitParameterInfo info{};
  EXPECT_EQ(Get(kAudioUnitProperty_ParameterInfo, info, sizeof info - 1), paramErr);
  UInt32 counter = 0;
  // The buffer is said to hold 2 bytes while GetCustomProperty always copies 4, so the refusal
  // must come before the unit is asked for the value.
  EXPECT_EQ(Get(kCounter, counter, 2), paramErr) << "its own property";
  UInt32 size = 8;
  EXPECT_EQ(calls.getProperty(self, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, nullptr, &size),
            paramErr);
  EXPECT_EQ(calls.getProperty(self, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids, nullptr),
            paramErr);
  EXPECT_EQ(Set(kCounter, counter, 2), paramErr);
  EXPECT_EQ(calls.setProperty(self, kCounter, kAudioUnitScope_Global, 0, nullptr, 4), paramErr);

  // Filled with 9, which is no parameter's id, so an untouched entry can be recognised. The buffer
  // offers 16 bytes and the list needs 8: the call must succeed, lower size to 8 and leave the
  // third entry at 9.
  AudioUnitParameterID more[4] = {9, 9, 9, 9};
  size = sizeof more;
  ASSERT_EQ(calls.getProperty(self, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, more, &size), noErr);
  EXPECT_EQ(size, 8u) << "the size given is the list's";
  EXPECT_EQ(more[0], kLevel);
  EXPECT_EQ(more[1], kMode);
  EXPECT_EQ(more[2], 9u) << "nothing written past the list";
}

TEST_F(InstrumentAdapterTest, OnlyWritablePropertiesAreSetAndValuesAreChecked) {
  struct Case {
    const char* what;
    OSStatus status;
  };
  const AudioUnitParameterID ids[2] = {1, 2};
  const Float32 meter = 1;
  const UInt32 counter = 41;
  // The mono format is valid. In the table it is refused only because it is set on element 1;
  // further down the same format is accepted on element 0.
  AudioStreamBasicDescription three = TBCanonicalStreamFormat(48000, 3), mono = TBCanonicalStreamFormat(44100, 1);
  // The calls run while this array is being built, in the order of its rows, and the loop below
  // only compares their results. All are meant to fail, so none should leave a change behind for
  // the checks after the table.
  const Case cases[] = {
      {"read only", Set(kAudioUnitProperty_ParameterList, ids)},
      {"its own, read only", Set(kMeter, meter)},
      {"unknown", Set(4242, counter)},
      {"a preset it lacks", Set(kAudioUnitProperty_PresentPreset, AUPreset{2, nullptr})},
      {"a negative preset", Set(kAudioUnitProperty_PresentPreset, AUPreset{-1, nullptr})},
      {"a state that is no dictionary", Set(kAudioUnitProperty_ClassInfo, static_cast<CFTypeRef>(CFSTR("level")))},
      {"an unsupported rate", Set(kAudioUnitProperty_SampleRate, Float64{1})},
      {"three channels", Set(kAudioUnitProperty_StreamFormat, three, sizeof three, kAudioUnitScope_Output)},
      {"no frames", Set(kAudioUnitProperty_MaximumFramesPerSlice, UInt32{0})},
      {"an output element past 0", Set(kAudioUnitProperty_StreamFormat, mono, sizeof mono, kAudioUnitScope_Output, 1)},
  };
  // Matched to the rows above by position, so a row added, removed or moved there needs the same
  // change here.
  const OSStatus expected[] = {kAudioUnitErr_PropertyNotWritable,  kAudioUnitErr_PropertyNotWritable,
                               kAudioUnitErr_InvalidProperty,      kAudioUnitErr_InvalidPropertyValue,
                               kAudioUnitErr_InvalidPropertyValue, kAudioUnitErr_InvalidPropertyValue,
                               kAudioUnitErr_InvalidPropertyValue, kAudioUnitErr_FormatNotSupported,
                               kAudioUnitErr_InvalidPropertyValue, kAudioUnitErr_InvalidElement};
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].status, expected[i]) << cases[i].what;

  ASSERT_EQ(Set(kCounter, counter), noErr);
  UInt32 back = 0;
  ASSERT_EQ(Get(kCounter, back), noErr);
  EXPECT_EQ(back, 41u);
  ASSERT_EQ(Set(kAudioUnitProperty_StreamFormat, mono, sizeof mono, kAudioUnitScope_Output), noErr);
  AudioStreamBasicDescription format{};
  ASSERT_EQ(Get(kAudioUnitProperty_StreamFormat, format, sizeof format, kAudioUnitScope_Output), noErr);
  EXPECT_EQ(format.mChannelsPerFrame, 1u);
  // The format was set in one call, and the rate has to arrive with it, not just the channel
  // count.
  EXPECT_EQ(format.mSampleRate, 44100);
}

TEST_F(InstrumentAdapterTest, ParametersAreDescribedAndNamed) {
  AudioUnitParameterInfo info{};
  // For this property the element argument carries the parameter's id, which is why kMode stands
  // where other calls have an element number.
  ASSERT_EQ(Get(kAudioUnitProperty_ParameterInfo, info, sizeof info, kAudioUnitScope_Global, kMode), noErr);
  EXPECT_STREQ(info.name, "Mode");
  EXPECT_EQ(TakeUtf8(info.cfNameString), "Mode");
  EXPECT_EQ(info.unitName, nullptr);
  EXPECT_EQ(info.clumpID, 2u);
  EXPECT_EQ(info.maxValue, 2);
  // The description gives only the flag for value strings; the readable, writable and CFString
  // name flags are added by the adapter.
  EXPECT_EQ(info.flags, kAudioUnitParameterFlag_ValuesHaveStrings | kAudioUnitParameterFlag_IsReadable |
                            kAudioUnitParameterFlag_IsWritable | kAudioUnitParameterFlag_HasCFNameString);
  EXPECT_EQ(Get(kAudioUnitProperty_ParameterInfo, info, sizeof info, kAudioUnitScope_Global, 5),
            kAudioUnitErr_InvalidParameter);

  AudioUnitParameterNameInfo clump{2, -1, nullptr};
  ASSERT_EQ(Get(kAudioUnitProperty_ParameterClumpName, clump), noErr);
  EXPECT_EQ(TakeUtf8(clump.outName), "Shape");
  // Clumps count from 1 and there are two, so 3 is the first number past the end.
  clump.inID = 3;
  EXPECT_EQ(Get(kAudioUnitProperty_ParameterClumpName, clump), kAudioUnitErr_InvalidPropertyValue);

  // The request holds a pointer to the value, so this variable has to outlive the call. Value 1 is
  // the second of Mode's named values, "Hard".
  const Float32 hard = 1;
  AudioUnitParameterStringFromValue text{kMode, &hard, nullptr};
  ASSERT_EQ(Get(kAudioUnitProperty_ParameterStringFromValue, text), noErr);
  EXPECT_EQ(TakeUtf8(text.outString), "Hard");
  text = {kLevel, nullptr, nullptr};
  EXPECT_EQ(Get(kAudioUnitProperty_ParameterStringFromValue, text), kAudioUnitErr_InvalidProperty)
      << "no text of its own: the toolbox shows the number";
  // An unknown parameter has its own error, distinct from the one above for a known parameter
  // without value names.
  text = {99, nullptr, nullptr};
  EXPECT_EQ(Get(kAudioUnitProperty_ParameterStringFromValue, text), kAudioUnitErr_InvalidParameter);

  AudioUnitParameterValue value = 0;
  EXPECT_EQ(calls.setParameter(self, kLevel, kAudioUnitScope_Output, 0, -6, 0), kAudioUnitErr_InvalidScope);
  EXPECT_EQ(calls.getParameter(self, kLevel, kAudioUnitScope_Input, 0, &value), kAudioUnitErr_InvalidScope);
  EXPECT_EQ(calls.getParameter(self, 99, kAudioUnitScope_Global, 0, &value), kAudioUnitErr_InvalidParameter);
}

// The steps depend on their order. The frame limit is set to 32 first because it is locked once
// the unit is initialised; then 64 frames exceed it, bus 1 does not exist, and 32 frames on bus 0
// are exactly allowed. Uninitialising brings back the first error.
TEST_F(InstrumentAdapterTest, RendersOnlyWhenInitialisedWithinItsFrames) {
  EXPECT_EQ(Render(64), kAudioUnitErr_Uninitialized);
  ASSERT_EQ(Set(kAudioUnitProperty_MaximumFramesPerSlice, UInt32{32}), noErr);
  ASSERT_EQ(calls.initialize(self), noErr);
  EXPECT_EQ(Set(kAudioUnitProperty_MaximumFramesPerSlice, UInt32{64}), kAudioUnitErr_Initialized);
  EXPECT_EQ(Render(64), kAudioUnitErr_TooManyFramesToProcess);
  EXPECT_EQ(Render(32, 1), kAudioUnitErr_InvalidElement);
  EXPECT_EQ(Render(32), noErr);
  ASSERT_EQ(calls.uninitialize(self), noErr);
  EXPECT_EQ(Render(32), kAudioUnitErr_Uninitialized);
}

// The refCon is the address of the fixture's reports. The count is a plain int, so the tests rely
// on reports arriving on the main thread, also when the preset was loaded while rendering on
// another.
void CountReport(void* refCon, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
  ++*static_cast<int*>(refCon);
}

// Through the toolbox, as a host has the unit, with a listener of the present preset.
class InstrumentAdapterHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs for each test but the static is initialised once, so the list is registered a
    // single time per process. The comma expression makes the call and yields true.
    static bool registered = (TBRegisterComponentList(&kList), true);
    (void)registered;
    ComponentDescription d{'aumu', 'Ksml', 'Kwv0', 0, 0};
    Component c = FindNextComponent(nullptr, &d);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(OpenAComponent(c, &unit), noErr);
    // The listener keeps a pointer into the fixture, so the unit must be closed before the fixture
    // goes; TearDown does that.
    ASSERT_EQ(AudioUnitAddPropertyListener(unit, kAudioUnitProperty_PresentPreset, CountReport, &reports), noErr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, and then there may be no unit to
    // close.
    if (unit) CloseComponent(unit);
  }
  // The number alone selects a factory preset, so the name can stay null.
  OSStatus Choose(SInt32 number) {
    return TBSetUnitProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0,
                             AUPreset{number, nullptr});
  }
  // The join makes this a plain call for the test: the render is over, and a preset it loaded is
  // in place, when it returns. The block is 64 frames, the size of the array.
  void RenderOnAnotherThread() {
    std::thread audio([this] {
      float samples[64];
      AudioBufferList list{1, {{1, static_cast<UInt32>(sizeof samples), samples}}};
      AudioTimeStamp stamp{};
      stamp.mFlags = kAudioTimeStampSampleTimeValid;
      AudioUnitRenderActionFlags flags = 0;
      EXPECT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 64, &list), noErr);
    });
    audio.join();
  }

  AudioUnit unit = nullptr;
  int reports = 0;
};

TEST_F(InstrumentAdapterHostTest, PresetsAreListedChosenByNumberAndReported) {
  std::vector<AudioUnitParameterID> ids;
  ASSERT_EQ(TBGetUnitPropertyList(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids), noErr);
  EXPECT_EQ(ids, (std::vector<AudioUnitParameterID>{kLevel, kMode}));
  TBOwnedCF<CFArrayRef> names;
  ASSERT_EQ(TBCopyUnitProperty(unit, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, names), noErr);
  ASSERT_EQ(CFArrayGetCount(names.get()), 2);
  EXPECT_EQ(TBStringToUtf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(names.get(), 1))), "Loud");

  AUPreset present{};
  ASSERT_EQ(TBGetUnitProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, present), noErr);
  EXPECT_EQ(present.presetNumber, -1);
  EXPECT_EQ(TakeUtf8(present.presetName), "") << "none chosen yet";

  ASSERT_EQ(Choose(1), noErr);
  EXPECT_EQ(reports, 1) << "a choice on the main thread is told at once";
  ASSERT_EQ(Choose(1), noErr);
  EXPECT_EQ(reports, 2) << "a preset chosen again is told too";
  // The presets are 0 and 1, so 2 is refused. The count must stay at 2 and the present preset at
  // 1, as a failed choice changes nothing and is not told.
  EXPECT_EQ(Choose(2), kAudioUnitErr_InvalidPropertyValue);
  EXPECT_EQ(reports, 2);
  ASSERT_EQ(TBGetUnitProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, present), noErr);
  EXPECT_EQ(present.presetNumber, 1);
  EXPECT_EQ(TakeUtf8(present.presetName), "Loud");
  ASSERT_EQ(AudioUnitSetParameter(unit, kLevel, kAudioUnitScope_Global, 0, -3, 0), noErr);
  EXPECT_EQ(reports, 2) << "a parameter that loads no preset is not told";

  // Presets can be chosen before this, but AudioUnitRender needs an initialised unit, and the
  // instrument acts on a program change only when it renders.
  ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0xC0, 0, 0, 0), noErr);
  RenderOnAnotherThread();
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        // The preset was loaded on the render thread, so its report reaches the listener only as
        // the main thread processes events. Waiting without this call would time out.
        TBProcessEvents(5);
        return reports == 3;
      },
      5))
      << "the program change's preset was not told";
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 0), noErr);
  RenderOnAnotherThread();
  // Gives an unwanted report time to arrive before the count is checked; without it the check
  // could pass too early.
  TBProcessEvents(50);
  EXPECT_EQ(reports, 3) << "a note loads no preset";
}

// A user preset names the sound the unit holds (the host's name for it) and is given back and
// told, through edits, until a factory preset is loaded (chosen, or by a program change) or a
// state is restored.
TEST_F(InstrumentAdapterHostTest, AUserPresetIsKeptUntilAnotherSoundComes) {
  // The number -1 marks a user preset, and here the name counts. The string is released when the
  // lambda returns, so the unit has to keep a reference or copy of its own for the later reads.
  auto name = [this](const char* text) {
    TBOwnedCF<CFStringRef> string(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
    return TBSetUnitProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0,
                             AUPreset{-1, string.get()});
  };
  // Joins number and name into one text, such as "0 Quiet", so that a case can compare both at
  // once.
  auto present = [this] {
    AUPreset preset{};
    EXPECT_EQ(TBGetUnitProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, preset), noErr);
    return std::to_string(preset.presetNumber) + " " + TakeUtf8(preset.presetName);
  };
  // Taken before any preset is chosen, so restoring it later brings back a level of 0 but no
  // preset of its own.
  TBOwnedCF<CFPropertyListRef> state;
  ASSERT_EQ(TBCopyUnitProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state), noErr);
  ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  struct Case {
    const char* then;
    std::function<void()> act;
    const char* present;
    bool told = true;  // the listeners of the present preset hear of it
  };
  // Each case starts from what the one before left, so their order matters. The sound is named
  // anew before each event that should drop the name, or that event would have nothing to replace.
  const Case cases[] = {
      {"a preset is chosen", [&] { ASSERT_EQ(Choose(0), noErr); }, "0 Quiet"},
      {"the sound is named", [&] { ASSERT_EQ(name("Bright Glass"), noErr); }, "-1 Bright Glass"},
      {"it is edited", [&] { ASSERT_EQ(AudioUnitSetParameter(unit, kLevel, kAudioUnitScope_Global, 0, -3, 0), noErr); },
       "-1 Bright Glass", false},
      {"a preset is chosen again", [&] { ASSERT_EQ(Choose(1), noErr); }, "1 Loud"},
      {"named anew", [&] { ASSERT_EQ(name("Dark"), noErr); }, "-1 Dark"},
      {"a program change loads a preset",
       [&] {
         ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0xC0, 0, 0, 0), noErr);
         RenderOnAnotherThread();
       },
       "0 Quiet"},
      {"named once more", [&] { ASSERT_EQ(name("Dark"), noErr); }, "-1 Dark"},
      {"a state is restored",
       [&] {
         // The result is "0 Quiet" because the state holds no preset: the user's name is dropped,
         // and the unit still gives the preset from the program change before.
         ASSERT_EQ(TBSetUnitProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state.get()),
                   noErr);
       },
       "0 Quiet", false},  // the host that restored it knows
      {"a name of nothing is refused", [&] { EXPECT_EQ(name(""), kAudioUnitErr_InvalidPropertyValue); }, "0 Quiet",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    const int before = reports;
    c.act();
    // Read before any events are processed, so the new preset must already be in place when the
    // action returns, even if its report comes later.
    EXPECT_EQ(present(), c.present);
    if (c.told)
      EXPECT_TRUE(testsupport::WaitFor(
          [&] {
            TBProcessEvents(5);
            return reports > before;
          },
          5));
    else
      EXPECT_EQ(reports, before);
  }
}

TEST_F(InstrumentAdapterHostTest, StateAndTypedValuesGoThroughTheToolbox) {
  ASSERT_EQ(AudioUnitSetParameter(unit, kLevel, kAudioUnitScope_Global, 0, -12, 0), noErr);
  TBOwnedCF<CFPropertyListRef> state;
  ASSERT_EQ(TBCopyUnitProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state), noErr);
  ASSERT_TRUE(state);
  // Moves the level away from the saved -12, so that the check below can pass only if the restore
  // really set it.
  ASSERT_EQ(AudioUnitSetParameter(unit, kLevel, kAudioUnitScope_Global, 0, 0, 0), noErr);
  ASSERT_EQ(TBSetUnitProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state.get()), noErr);
  AudioUnitParameterValue level = 0;
  ASSERT_EQ(AudioUnitGetParameter(unit, kLevel, kAudioUnitScope_Global, 0, &level), noErr);
  // An exact comparison works because -12 is held without rounding both as the float parameter and
  // as the Float64 in the state.
  EXPECT_EQ(level, -12);

  Float64 latency = 0;
  ASSERT_EQ(TBGetUnitProperty(unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, latency), noErr);
  EXPECT_EQ(latency, 0.005);
  Float32 meter = 0;
  ASSERT_EQ(TBGetUnitProperty(unit, kMeter, kAudioUnitScope_Global, 0, meter), noErr);
  EXPECT_EQ(meter, 0.5f);
  std::string text;
  EXPECT_EQ(TBGetUnitPropertyText(unit, kMeter, kAudioUnitScope_Global, 0, text), kAudioUnitErr_InvalidPropertyValue)
      << "a number is no text";
  std::vector<ComponentDescription> views;
  EXPECT_EQ(TBGetUnitPropertyList(unit, kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, views),
            kAudioUnitErr_InvalidProperty);
  EXPECT_TRUE(views.empty());

  // Asked directly, the adapter refuses this request for kLevel, as the test above shows. Through
  // the toolbox the same request succeeds, with the number written to two decimals.
  const Float32 value = -3;
  AudioUnitParameterStringFromValue request{kLevel, &value, nullptr};
  ASSERT_EQ(TBGetUnitProperty(unit, kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global, 0, request),
            noErr);
  EXPECT_EQ(TakeUtf8(request.outString), "-3.00") << "the toolbox's number";
}

}  // namespace
