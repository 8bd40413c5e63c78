// The instrument as the host sees it, and only what its unit adds to the engine (whose sound
// EngineSoundTest and EngineQualityTest check): found by the Component Manager in the
// component folder, its properties, parameters and errors, the sample rate and MIDI handed on
// to the engine through the unit's calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/AudioAnalysis.h"
#include "support/Utf8.h"
#include "toolbox/Toolbox.h"

namespace {

// Returned by value so that each caller has its own copy, whose address the search can take.
ComponentDescription Instrument() { return {'aumu', 'Kwvp', 'Kwv0', 0, 0}; }

using testsupport::TakeUtf8;

// Opens one instance and initialises it, so tests can render at once. A test that changes the
// sample rate or the maximum slice must uninitialise it first and initialise it again afterwards.
class UnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TBRescanComponents();
    ComponentDescription d = Instrument();
    Component c = FindNextComponent(nullptr, &d);
    ASSERT_NE(c, nullptr) << "the instrument is not installed in KORVANI_COMPONENT_PATH";
    ASSERT_EQ(OpenAComponent(c, &unit), noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  }
  void TearDown() override {
    // The unit is still null if SetUp failed before opening it.
    if (unit) CloseComponent(unit);
  }

  // Renders frames of stereo through AudioUnitRender with the unit's own buffers.
  std::vector<float> Render(UInt32 frames, UInt32 block = 256) {
    // Both channels are rendered, but only the left is collected and returned. The unit gets l and
    // r as its buffers, new for each block.
    std::vector<float> left;
    for (UInt32 done = 0; done < frames; done += block) {
      // The last block is cut to what remains: 600 frames in blocks of 256 render as 256, 256 and
      // 88.
      const UInt32 n = std::min(block, frames - done);
      std::vector<float> l(n), r(n);
      // AudioBufferList declares a single buffer, so the second is placed directly behind it to
      // form a list of two.
      struct {
        AudioBufferList list;
        AudioBuffer second;
      } buffers{};
      buffers.list.mNumberBuffers = 2;
      // One channel, n * 4 bytes for n 32-bit floats, and the memory to fill.
      buffers.list.mBuffers[0] = {1, n * 4, l.data()};
      buffers.second = {1, n * 4, r.data()};
      AudioUnitRenderActionFlags flags = 0;
      AudioTimeStamp stamp{};
      // Sample time counts from 0 within each call of Render and does not carry on from the call
      // before.
      stamp.mSampleTime = done;
      stamp.mFlags = kAudioTimeStampSampleTimeValid;
      EXPECT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, n, &buffers.list), noErr);
      left.insert(left.end(), l.begin(), l.end());
    }
    return left;
  }

  void Set(AudioUnitParameterID id, float value) {
    ASSERT_EQ(AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0), noErr);
  }
  float Get(AudioUnitParameterID id) {
    float v = -1;
    EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v), noErr);
    return v;
  }

  AudioUnit unit = nullptr;
};

TEST_F(UnitTest, NamesItsOwnViewInTheViewList) {
  UInt32 size = 0;
  ASSERT_EQ(
      AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, &size, nullptr),
      noErr);
  // The size is in bytes, so this says that the list has exactly one view.
  ASSERT_EQ(size, sizeof(ComponentDescription));
  ComponentDescription view{};
  ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, &view, &size),
            noErr);
  EXPECT_EQ(view.componentType, FourCC("auvw"));
  EXPECT_EQ(view.componentSubType, FourCC("Kwvv"));
  EXPECT_EQ(view.componentManufacturer, FourCC("Kwv0"));
  // The description just read is used as a search, which shows that the named view can really be
  // found.
  EXPECT_NE(FindNextComponent(nullptr, &view), nullptr) << "the view ships in the same library";
}

TEST_F(UnitTest, ParametersCarryNamesRangesAndValueStrings) {
  UInt32 size = 0;
  ASSERT_EQ(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr),
            noErr);
  // The first call gave the list's size in bytes; dividing by the size of an id gives the count,
  // so 120 bytes would be 30 ids.
  std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
  ASSERT_GE(ids.size(), 30u);
  ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size),
            noErr);
  bool sawPreset = false, sawCutoff = false;
  for (AudioUnitParameterID id : ids) {
    AudioUnitParameterInfo info{};
    UInt32 infoSize = sizeof info;
    ASSERT_EQ(
        AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &infoSize),
        noErr);
    // The flag says that cfNameString is filled in, so it is checked before that field is used.
    ASSERT_TRUE(info.flags & kAudioUnitParameterFlag_HasCFNameString);
    const std::string name = TakeUtf8(info.cfNameString);
    // The name is given twice, as a CFString and as a C string, and the two must agree.
    EXPECT_EQ(name, info.name);
    EXPECT_LT(info.minValue, info.maxValue) << name;
    EXPECT_GE(info.defaultValue, info.minValue) << name;
    EXPECT_LE(info.defaultValue, info.maxValue) << name;
    // Holds because the fixture opens a new instance for each test and nothing has been set on it
    // yet.
    EXPECT_EQ(Get(id), info.defaultValue) << name << ": a new instance starts at the defaults";
    if (name == "Preset") {
      sawPreset = true;
      EXPECT_EQ(info.unit, kAudioUnitParameterUnit_Indexed);
      // Both ends of an indexed range count, hence the + 1: 0 to 7 is 8 presets.
      EXPECT_GE(info.maxValue - info.minValue + 1, 8);
      EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_ValuesHaveStrings);
    }
    if (name == "Cutoff") {
      sawCutoff = true;
      EXPECT_EQ(info.unit, kAudioUnitParameterUnit_Hertz);
      EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_DisplayLogarithmic);
    }
  }
  // The checks for these two parameters run only when their names turn up, so without the flags a
  // missing or renamed one would pass unnoticed.
  EXPECT_TRUE(sawPreset);
  EXPECT_TRUE(sawCutoff);
}

TEST_F(UnitTest, IndexedValuesHaveNames) {
  struct Case {
    AudioUnitParameterID id;
    float value;
    const char* text;
  };
  // Ids are written as plain numbers here, so a change to the parameters' numbering breaks this
  // table. The last case shows that a continuous value is put into words too, with its unit.
  for (const Case& c : {Case{1, 2, "Saw"}, Case{1, 4, "Pulse"}, Case{0, 1, "Bright Brass"}, Case{12, 440, "440 Hz"}}) {
    // The request holds a pointer to the value, not the value, so c must outlive the call.
    AudioUnitParameterStringFromValue request{c.id, &c.value, nullptr};
    UInt32 size = sizeof request;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global, 0,
                                   &request, &size),
              noErr);
    EXPECT_EQ(TakeUtf8(request.outString), c.text);
  }
}

TEST_F(UnitTest, UnknownParameterAndPropertyAreRefused) {
  float v = 0;
  // For a parameter the exact error is required, for reading and for writing; for the unknown
  // property below any error will do.
  EXPECT_EQ(AudioUnitGetParameter(unit, 9999, kAudioUnitScope_Global, 0, &v), kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(AudioUnitSetParameter(unit, 9999, kAudioUnitScope_Global, 0, 1, 0), kAudioUnitErr_InvalidParameter);
  UInt32 size = 0;
  EXPECT_NE(AudioUnitGetPropertyInfo(unit, 4242, kAudioUnitScope_Global, 0, &size, nullptr), noErr);
}

TEST_F(UnitTest, OutputIsStereoFloat) {
  AudioStreamBasicDescription f{};
  UInt32 size = sizeof f;
  ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, &size), noErr);
  EXPECT_EQ(f.mChannelsPerFrame, 2u);
  EXPECT_EQ(f.mBitsPerChannel, 32u);
  // Non-interleaved means one buffer per channel, which is why Render passes two buffers of one
  // channel each.
  EXPECT_TRUE(f.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
}

// The rate set on the unit reaches the engine, and so do a note's on and off sent through
// MusicDeviceMIDIEvent: in tune at that rate, then silent after its release.
class UnitRateTest : public UnitTest, public ::testing::WithParamInterface<Float64> {};

TEST_P(UnitRateTest, Note69SentToTheUnitSoundsAt440HzAndItsNoteOffReleases) {
  const Float64 rate = GetParam();
  // One second in frames, used below as the unit of length for rendering and measuring.
  const auto second = static_cast<UInt32>(rate);
  ASSERT_EQ(AudioUnitUninitialize(unit), noErr);  // formats change only while uninitialised
  ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &rate, sizeof rate),
            noErr);
  ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  Set(9, 0);  // osc 2 off: one clean pitch
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0x90, 69, 100, 0), noErr);
  const auto held = Render(second);
  // The first third of the second is skipped to keep the note's start out of the measurement: at
  // 48000 Hz it begins at frame 16000 and covers 32000 frames. An engine still running at another
  // rate would sound off pitch and miss the 0.5 Hz margin.
  EXPECT_NEAR(testsupport::PeakFrequency(held.data() + second / 3, held.size() - second / 3, rate), 440.0, 0.5);
  ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0x80, 69, 0, 0), noErr);
  // Six seconds are rendered and only the sixth is measured, so the release has five seconds to
  // die away.
  const auto released = Render(second * 6);
  EXPECT_LT(testsupport::RmsDb(released.data() + second * 5, second), -120);
}

// GoogleTest allows only letters, digits and underscores in these names. The cast to int drops the
// decimal point, so 44100.0 becomes "44100Hz".
INSTANTIATE_TEST_SUITE_P(Rates, UnitRateTest, ::testing::Values(44100.0, 48000.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)) + "Hz"; });

TEST_F(UnitTest, MessageAtOffset100StartsAtFrame100) {
  // A very short attack, so that the note's first sample is already above zero and can be found.
  Set(22, 0.001f);  // amp attack
  MusicDeviceMIDIEvent(unit, 0x90, 60, 127, 100);
  // The offset counts from the start of the next render, and 256 frames in one block contain frame
  // 100. With the threshold at 0, any earlier sample that is not zero would fail the test.
  const auto out = Render(256);
  EXPECT_EQ(testsupport::FirstNonSilentFrame(out.data(), out.size(), 0.0f), 100);
}

TEST_F(UnitTest, ProgramChangeAndThePresetParameterAgree) {
  MusicDeviceMIDIEvent(unit, 0xC0, 4, 0, 0);
  // The program change is handled in a render, so one has to run before the parameter is read. The
  // parameter set below is read back without one.
  Render(256);
  EXPECT_EQ(Get(0), 4.0f);
  Set(0, 2);
  EXPECT_EQ(Get(0), 2.0f);
}

TEST_F(UnitTest, ResetThroughTheUnitSilencesAtOnce) {
  MusicDeviceMIDIEvent(unit, 0x90, 60, 127, 0);
  MusicDeviceMIDIEvent(unit, 0x90, 64, 127, 0);
  // Lets both notes sound before the reset. No note-off is sent, so the silence afterwards can
  // come only from the reset.
  Render(4800);
  ASSERT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), noErr);
  const auto out = Render(512);
  // Exactly zero from the first frame on: not even a release tail may remain.
  EXPECT_EQ(testsupport::Peak(out.data(), out.size()), 0.0);
}

TEST_F(UnitTest, RenderRefusesMoreFramesThanTheMaximum) {
  const UInt32 max = 512;
  // The maximum is set while the unit is uninitialised, and it takes effect with the next
  // initialisation.
  ASSERT_EQ(AudioUnitUninitialize(unit), noErr);
  ASSERT_EQ(
      AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &max, sizeof max),
      noErr);
  ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  std::vector<float> l(1024), r(1024);
  struct {
    AudioBufferList list;
    AudioBuffer second;
  } buffers{};
  buffers.list.mNumberBuffers = 2;
  // 4096 bytes hold 1024 floats, enough for the larger request, so its refusal is about the
  // maximum and not about the buffers.
  buffers.list.mBuffers[0] = {1, 4096, l.data()};
  buffers.second = {1, 4096, r.data()};
  AudioUnitRenderActionFlags flags = 0;
  AudioTimeStamp stamp{};
  EXPECT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 1024, &buffers.list), kAudioUnitErr_TooManyFramesToProcess);
  // A slice of exactly the maximum is accepted, and the refusal before it leaves the unit able to
  // render.
  EXPECT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 512, &buffers.list), noErr);
}

}  // namespace
