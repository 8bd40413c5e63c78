// The plug-in's state as the unit's class info: the control values and the plug-in's own
// properties (a sampler's file among them) in a property-list dictionary that comes back into a
// new instance; a sample loaded through the worker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>

#include "Lv2Fixture.h"
#include "Lv2Unit.h"
#include "support/AudioAnalysis.h"
#include "support/TempDir.h"
#include "support/Utf8.h"
#include "support/WaitFor.h"

namespace {

using lv2test::FindInstrument;
using lv2test::Unit;

// Used both as the parameter to set and as the key under which the saved state holds the file's
// path.
constexpr const char* kSampleFile = "http://samplv1.sourceforge.net/lv2#P101_SAMPLE_FILE";

// One second of a 16-bit mono sine.
void WriteWav(const std::string& path, double hz) {
  // As many frames as the rate gives exactly one second.
  const uint32_t rate = 48000, frames = rate;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  // The RIFF size counts what follows its own field: 36 bytes of remaining header plus 96000 of
  // samples, 96036.
  u32(36 + frames * 2);
  out << "WAVEfmt ";
  // A 16-byte format chunk: PCM, one channel, 48000 frames and 96000 bytes a second, 2 bytes a
  // frame, 16 bits a sample.
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out << "data";
  u32(frames * 2);
  // The peak of 20000 stays below the 16-bit limit of 32767, so no sample overflows.
  for (uint32_t i = 0; i < frames; ++i)
    u16(static_cast<uint16_t>(static_cast<int16_t>(20000 * std::sin(2 * M_PI * hz * i / rate))));
}

// The result is borrowed from the dictionary: don't release it, and don't use it after the
// dictionary is gone. Null when the key is absent.
CFTypeRef Value(CFDictionaryRef d, const char* key) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFTypeRef v = CFDictionaryGetValue(d, k);
  CFRelease(k);
  return v;
}

// The caller owns the dictionary and must release it.
CFDictionaryRef CopyState(AudioUnit unit) {
  CFPropertyListRef state = nullptr;
  UInt32 size = sizeof state;
  EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size), noErr);
  EXPECT_TRUE(state && CFGetTypeID(state) == CFDictionaryGetTypeID());
  return static_cast<CFDictionaryRef>(state);
}

// The sample file the state names, or empty.
std::string SampleIn(CFDictionaryRef state) {
  // The path is nested three deep: "properties", then the parameter's URI, then "value". A missing
  // level gives an empty string instead of a crash on a null dictionary.
  auto properties = static_cast<CFDictionaryRef>(Value(state, "properties"));
  if (!properties) return "";
  auto entry = static_cast<CFDictionaryRef>(Value(properties, kSampleFile));
  if (!entry) return "";
  CFTypeRef path = Value(entry, "value");
  return path && CFGetTypeID(path) == CFStringGetTypeID()
             ? CFStringGetCStringPtr(static_cast<CFStringRef>(path), kCFStringEncodingUTF8)
             : "";
}

// The first parameter that takes any value from 0 to 1.
AudioUnitParameterID Continuous(AudioUnit unit) {
  // The generic unit leaves out switches and indexed choices, which could round a value such as
  // 0.25. The list's order decides, so two instances of one plug-in should give the same
  // parameter.
  for (const auto& p : lv2test::Parameters(unit))
    if (p.info.unit == kAudioUnitParameterUnit_Generic && p.info.minValue == 0 && p.info.maxValue == 1) return p.id;
  ADD_FAILURE() << "no continuous parameter";
  return 0;
}

// Renders until the worker has nothing left to do.
void Settle(Unit& unit) {
  // Rendering is part of the wait, since an LV2 plug-in schedules work and gets the responses
  // around its run. Pending starts at 1, so a failed query counts as still busy and not as
  // finished.
  EXPECT_TRUE(testsupport::WaitFor([&] {
    unit.Render(lv2test::kBlock);
    UInt32 pending = 1, size = sizeof pending;
    AudioUnitGetProperty(unit.get(), lv2bridge::kLv2Property_WorkerPending, kAudioUnitScope_Global, 0, &pending, &size);
    return pending == 0;
  }));
  unit.Render(4096);  // the responses of the last work, delivered at the start of a cycle
}

class StateTest : public ::testing::Test {
 protected:
  testsupport::TempDir data;
  // Takes its path from data, so it must be declared after it; members are built in this order and
  // destroyed in reverse.
  testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().c_str()};
};

// Goes from silence to a loaded sample to a saved state, then repeats the sound and state checks
// on a second instance that was given only that state.
TEST_F(StateTest, ASamplerLoadsItsSampleThroughTheWorkerAndGetsItBackAfterANewInstance) {
  const ComponentDescription sampler = FindInstrument("samplv1");
  ASSERT_EQ(sampler.componentType, kAudioUnitType_MusicDevice);
  const std::string wav = data.path() + "/sine.wav";
  WriteWav(wav, 440);

  CFDictionaryRef saved = nullptr;
  {
    Unit unit(sampler);
    ASSERT_TRUE(unit);
    CFArrayRef writable = nullptr;
    UInt32 size = sizeof writable;
    ASSERT_EQ(AudioUnitGetProperty(unit.get(), lv2bridge::kLv2Property_PathParameters, kAudioUnitScope_Global, 0,
                                   &writable, &size),
              noErr);
    ASSERT_EQ(CFArrayGetCount(writable), 3);  // the sample, the tuning scale and key map
    CFRelease(writable);

    // 9600 frames are 0.2 seconds. This must come before the file is set, to show that the later
    // sound comes from the sample.
    std::vector<float> silent = unit.PlayNote(60, 100, 9600, 9600);
    EXPECT_LT(testsupport::RmsDb(silent.data(), silent.size()), -90.0) << "no sample, no sound";

    CFStringRef parameter = CFStringCreateWithCString(nullptr, kSampleFile, kCFStringEncodingUTF8);
    CFStringRef path = CFStringCreateWithCString(nullptr, wav.c_str(), kCFStringEncodingUTF8);
    lv2bridge::Lv2PathParameter request{parameter, path};
    ASSERT_EQ(AudioUnitSetProperty(unit.get(), lv2bridge::kLv2Property_PathParameter, kAudioUnitScope_Global, 0,
                                   &request, sizeof request),
              noErr);
    CFRelease(parameter);
    CFRelease(path);
    // The file is loaded off the render path, so a note played before this could still be silent.
    Settle(unit);
    std::vector<float> sound = unit.PlayNote(60, 100, 9600, 9600);
    EXPECT_GT(testsupport::RmsDb(sound.data(), sound.size()), -40.0) << "the loaded sample plays";

    // Changed only after the sound was measured, so it can't affect that level.
    AudioUnitSetParameter(unit.get(), Continuous(unit.get()), kAudioUnitScope_Global, 0, 0.25f, 0);
    // Released at the end of the test, as it must outlive the unit closed with this block.
    saved = CopyState(unit.get());
    EXPECT_EQ(SampleIn(saved), wav);
  }

  Unit next(sampler);
  ASSERT_TRUE(next);
  // The property's value is the dictionary reference itself, hence the address and size of the
  // pointer.
  ASSERT_EQ(
      AudioUnitSetProperty(next.get(), kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &saved, sizeof saved),
      noErr);
  // Restoring the path makes the worker load the file again, so the wait is needed here too.
  Settle(next);
  std::vector<float> sound = next.PlayNote(60, 100, 9600, 9600);
  EXPECT_GT(testsupport::RmsDb(sound.data(), sound.size()), -40.0) << "the restored sample plays";
  CFDictionaryRef again = CopyState(next.get());
  EXPECT_EQ(SampleIn(again), wav);
  AudioUnitParameterValue first = 0;
  AudioUnitGetParameter(next.get(), Continuous(next.get()), kAudioUnitScope_Global, 0, &first);
  EXPECT_FLOAT_EQ(first, 0.25f);
  CFRelease(again);
  CFRelease(saved);
}

// Parameter 4 is the port with the symbol "muffling_filter": it is set by number and looked up by
// symbol in the state. 0.125 is exact in binary, so the trip from float to double and back loses
// nothing.
TEST_F(StateTest, ControlValuesComeBackAndAStateSetBeforeInitialisingIsKept) {
  const ComponentDescription piano = FindInstrument("MDA Piano");
  CFDictionaryRef saved = nullptr;
  {
    Unit unit(piano);
    ASSERT_TRUE(unit);
    ASSERT_EQ(AudioUnitSetParameter(unit.get(), 4, kAudioUnitScope_Global, 0, 0.125f, 0), noErr);
    saved = CopyState(unit.get());
  }
  auto ports = static_cast<CFDictionaryRef>(Value(saved, "ports"));
  ASSERT_NE(ports, nullptr);
  Float64 muffling = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(Value(ports, "muffling_filter")), kCFNumberFloat64Type, &muffling);
  EXPECT_FLOAT_EQ(static_cast<float>(muffling), 0.125f);

  // Opened but not initialised, so the state arrives first and the value must survive
  // AudioUnitInitialize.
  Unit later(piano, false);
  ASSERT_TRUE(later);
  ASSERT_EQ(
      AudioUnitSetProperty(later.get(), kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &saved, sizeof saved),
      noErr);
  ASSERT_EQ(AudioUnitInitialize(later.get()), noErr);
  AudioUnitParameterValue value = 0;
  AudioUnitGetParameter(later.get(), 4, kAudioUnitScope_Global, 0, &value);
  EXPECT_FLOAT_EQ(value, 0.125f);
  CFRelease(saved);
}

// Covers two refusals: a well-formed dictionary saved by a different plug-in, and a property list
// that is a string.
TEST_F(StateTest, AStateOfAnotherPlugInOrNoDictionaryIsRefused) {
  Unit piano(FindInstrument("MDA Piano"));
  Unit jx10(FindInstrument("MDA JX10"));
  ASSERT_TRUE(piano && jx10);
  CFDictionaryRef other = CopyState(jx10.get());
  EXPECT_EQ(
      AudioUnitSetProperty(piano.get(), kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &other, sizeof other),
      kAudioUnitErr_InvalidPropertyValue);
  CFRelease(other);
  // A constant string, which needs no release, unlike the copied state above.
  CFStringRef text = CFSTR("not a state");
  EXPECT_EQ(
      AudioUnitSetProperty(piano.get(), kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &text, sizeof text),
      kAudioUnitErr_InvalidPropertyValue);
}

}  // namespace
