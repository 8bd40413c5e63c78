// The device list and the output unit on test devices, pulled cycle by cycle by the test.
#include <gtest/gtest.h>

#include <vector>

#include "support/InstrumentGraph.h"
#include "support/TestDevices.h"

namespace {

using testsupport::InstrumentGraph;
using testsupport::TestDevices;

// Checks the device list and the output unit without sound hardware, on devices declared in JSON.
// A TestDevices object puts its declaration in force, and the devices then appear in declared
// order through the ordinary hardware properties. No clock runs here: a test calls Pull() to make
// a device render one cycle, so the samples are exact and nothing has to be waited for. The tests
// of the list come first; those on OutputUnitTest then play the test instrument through a graph
// and look at the interleaved output.
const char* kDevices = R"([
  {"name": "Test A", "outputs": [2], "refuse": [64, 256], "buffer": 128},
  {"name": "Test Mono", "outputs": [1], "rate": 44100},
  {"name": "Test Input", "outputs": [], "inputs": [2]},
  {"name": "Test Wide", "outputs": [2, 2]},
  {"name": "Test Nameless", "outputs": [2], "nameless": true}
])";

// Asks for the size in bytes first and then fetches that many ids; five devices of four bytes each
// give 20. With no devices the vector stays empty.
std::vector<AudioDeviceID> DeviceIds() {
  UInt32 size = 0;
  EXPECT_EQ(AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr), noErr);
  std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
  EXPECT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids.data()), noErr);
  return ids;
}

// Adds up the channels of a device's output streams, so two stereo streams count as 4. A failed
// query gives 0, the same as a device with inputs alone.
UInt32 OutputChannels(AudioDeviceID id) {
  UInt32 size = 0;
  if (AudioDeviceGetPropertyInfo(id, 0, false, kAudioDevicePropertyStreamConfiguration, &size, nullptr) != noErr)
    return 0;
  // AudioBufferList ends in an array of variable length, so the list is read into a raw block of
  // the size the device asked for.
  std::vector<char> block(size);
  auto* list = reinterpret_cast<AudioBufferList*>(block.data());
  if (AudioDeviceGetProperty(id, 0, false, kAudioDevicePropertyStreamConfiguration, &size, list) != noErr) return 0;
  UInt32 channels = 0;
  for (UInt32 i = 0; i < list->mNumberBuffers; ++i) channels += list->mBuffers[i].mNumberChannels;
  return channels;
}

// A failed read marks the test as failed but does not end it; the caller then gets 0.
AudioDeviceID CurrentDevice(AudioUnit output) {
  AudioDeviceID device = 0;
  UInt32 size = sizeof device;
  EXPECT_EQ(AudioUnitGetProperty(output, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &device, &size), noErr);
  return device;
}

// Returns the status unchecked, so that a test can also expect a refusal.
OSStatus SetDevice(AudioUnit output, AudioDeviceID device) {
  return AudioUnitSetProperty(output, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &device, sizeof device);
}

// The buffer is filled with 7.0, a level the test instrument does not produce here, so samples
// that were not written stand out. The channel count must match the device's, because the render
// call is given frames but no buffer size.
std::vector<float> Pull(AudioDeviceID device, UInt32 frames, UInt32 channels, OSStatus* status = nullptr) {
  std::vector<float> out(frames * channels, 7.0f);
  OSStatus s = TBTestDeviceRender(device, frames, out.data());
  if (status) *status = s;
  return out;
}

TEST(AudioDevicesTest, ListNamesAndStreamConfigurations) {
  TestDevices devices(kDevices);
  const std::vector<AudioDeviceID> ids = DeviceIds();
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(OutputChannels(ids[0]), 2u);
  EXPECT_EQ(OutputChannels(ids[1]), 1u);
  EXPECT_EQ(OutputChannels(ids[2]), 0u);
  // Two streams of two channels each.
  EXPECT_EQ(OutputChannels(ids[3]), 4u);

  CFStringRef name = nullptr;
  UInt32 size = sizeof name;
  ASSERT_EQ(AudioDeviceGetProperty(ids[0], 0, false, kAudioDevicePropertyDeviceNameCFString, &size, &name), noErr);
  EXPECT_STREQ(CFStringGetCStringPtr(name, kCFStringEncodingUTF8), "Test A");
  CFRelease(name);
  // Set back to null so that the failing read below can be seen to hand out no string.
  name = nullptr;
  // A device without a name stays in the list; it is the name query that fails.
  EXPECT_NE(AudioDeviceGetProperty(ids[4], 0, false, kAudioDevicePropertyDeviceNameCFString, &size, &name), noErr);
  EXPECT_EQ(name, nullptr);

  Float64 rate = 0;
  size = sizeof rate;
  ASSERT_EQ(AudioDeviceGetProperty(ids[1], 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate), noErr);
  EXPECT_EQ(rate, 44100.0);

  AudioDeviceID fallback = 0;
  size = sizeof fallback;
  ASSERT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &fallback), noErr);
  EXPECT_EQ(fallback, ids[0]) << "with only test devices, the first is the default";
}

TEST(AudioDevicesTest, ADamagedDeclarationDeclaresNothingAndSaysSo) {
  // In turn: an array that is not closed, an object where an array belongs, text in place of a
  // list of channel counts, and a rate of zero.
  for (const char* json : {"[{\"name\": \"X\", \"outputs\": [2]", "{\"name\": \"X\"}",
                           "[{\"name\": \"X\", \"outputs\": \"two\"}]", "[{\"name\": \"X\", \"rate\": 0}]"}) {
    // Capturing starts before the devices are declared, because the message is written while the
    // declaration is taken in.
    testing::internal::CaptureStderr();
    TestDevices devices(json);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(DeviceIds().empty()) << json;
    EXPECT_NE(errors.find("KORVANI_TEST_AUDIO_DEVICES"), std::string::npos) << json;
  }
}

TEST(AudioDevicesTest, AShortBufferGetsTheIdsThatFit) {
  TestDevices devices(kDevices);
  // Room for two of the five ids, which is 8 bytes. The call succeeds and fills in the first two.
  AudioDeviceID ids[2] = {0, 0};
  UInt32 size = sizeof ids;
  ASSERT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids), noErr);
  EXPECT_EQ(size, sizeof ids);
  EXPECT_EQ(ids[0], devices.Find("Test A"));
  EXPECT_EQ(ids[1], devices.Find("Test Mono"));
  // Two bytes cannot hold a single id, so this is an error and not a shortened answer.
  UInt32 tiny = 2;
  AudioDeviceID device;
  EXPECT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &tiny, &device),
            kAudioHardwareBadPropertySizeError);
  // Four bytes would hold the buffer count but no buffer. Unlike the list of ids, a stream
  // configuration is not cut to fit.
  UInt32 stream = 4;
  char block[4];
  EXPECT_EQ(AudioDeviceGetProperty(ids[0], 0, false, kAudioDevicePropertyStreamConfiguration, &stream, block),
            kAudioHardwareBadPropertySizeError);
}

TEST(AudioDevicesTest, BufferSizeTakenOrRefused) {
  TestDevices devices(kDevices);
  const AudioDeviceID a = devices.Find("Test A");
  // Traced from the declared 128: 32 is taken, 64 refused so 32 stays, 128 taken, 256 refused so
  // 128 stays, 1024 taken. Zero is refused although the declaration does not list it, and 1024
  // stays.
  struct Case {
    UInt32 frames;
    bool taken;
  } cases[] = {{32, true}, {64, false}, {128, true}, {256, false}, {1024, true}, {0, false}};
  UInt32 expected = 128;
  for (const auto& c : cases) {
    const OSStatus status =
        AudioDeviceSetProperty(a, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof c.frames, &c.frames);
    EXPECT_EQ(status == noErr, c.taken) << c.frames;
    if (c.taken) expected = c.frames;
    UInt32 now = 0, size = sizeof now;
    ASSERT_EQ(AudioDeviceGetProperty(a, 0, false, kAudioDevicePropertyBufferFrameSize, &size, &now), noErr);
    EXPECT_EQ(now, expected);
    // The property and the device itself must agree, so a refused size may not show up in either.
    EXPECT_EQ(TBTestDeviceBufferSize(a), expected);
  }
}

TEST(AudioDevicesTest, IdsOfAnEarlierListAreRefused) {
  AudioDeviceID old;
  {
    // The inner block ends the first list before the same JSON is declared again. The device has
    // the same name then but a new id, so an id that was kept cannot reach the wrong device.
    TestDevices devices(kDevices);
    old = devices.Find("Test A");
  }
  TestDevices devices(kDevices);
  UInt32 size = 8;
  Float64 rate;
  EXPECT_EQ(AudioDeviceGetProperty(old, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate),
            kAudioHardwareBadDeviceError);
  EXPECT_NE(devices.Find("Test A"), old);
}

class OutputUnitTest : public ::testing::Test {
 protected:
  OutputUnitTest() : devices(kDevices) {}
  // Must stay declared before g: members are built in order and destroyed in reverse, so the graph
  // finds the test devices when it is made and is gone before they are.
  TestDevices devices;
  InstrumentGraph g;
};

TEST_F(OutputUnitTest, PlaysTheInstrumentsExactSamples) {
  const AudioDeviceID a = devices.Find("Test A");
  ASSERT_EQ(CurrentDevice(g.output), a);
  ASSERT_EQ(AUGraphStart(g.graph), noErr);
  EXPECT_TRUE(TBTestDeviceIsRunning(a));
  // Velocity 64 gives a level of 64/128 = 0.5, and the offset of 3 lets the note begin at frame 3
  // of the next cycle. Frames 0 to 2 stay silent.
  ASSERT_EQ(MusicDeviceMIDIEvent(g.instrument, 0x90, 60, 64, 3), noErr);
  const std::vector<float> out = Pull(a, 8, 2);
  for (int f = 0; f < 8; ++f) {
    EXPECT_EQ(out[f * 2], f < 3 ? 0.0f : 0.5f) << f;
    EXPECT_EQ(out[f * 2 + 1], f < 3 ? 0.0f : -0.5f) << f;
  }
  ASSERT_EQ(AudioUnitSetParameter(g.instrument, 0, 0, 0, 0.5f, 0), noErr);
  // The note still sounds in the second pull; parameter 0 at 0.5 halves it from 0.5 to 0.25.
  EXPECT_EQ(Pull(a, 4, 2)[0], 0.25f);
}

TEST_F(OutputUnitTest, MapsStereoOntoTheDevicesChannels) {
  ASSERT_EQ(MusicDeviceMIDIEvent(g.instrument, 0x90, 60, 32, 0), noErr);
  ASSERT_EQ(SetDevice(g.output, devices.Find("Test Wide")), noErr);
  ASSERT_EQ(AUGraphStart(g.graph), noErr);
  const std::vector<float> wide = Pull(devices.Find("Test Wide"), 4, 4);
  // Velocity 32 gives 32/128 = 0.25. Left and right go to the first two channels and the rest are
  // written as silence, not left at the 7.0 of Pull().
  EXPECT_EQ((std::vector<float>(wide.begin(), wide.begin() + 4)), (std::vector<float>{0.25f, -0.25f, 0.0f, 0.0f}));

  ASSERT_EQ(AudioUnitSetParameter(g.instrument, 0, 0, 0, 1.0f, 0), noErr);
  ASSERT_EQ(SetDevice(g.output, devices.Find("Test Mono")), noErr);
  ASSERT_EQ(MusicDeviceMIDIEvent(g.instrument, 0x90, 60, 64, 0), noErr);
  const std::vector<float> mono = Pull(devices.Find("Test Mono"), 4, 1);
  // 0.5 on the left plus -0.5 on the right gives 0. Taking just one side would give 0.5 or -0.5.
  EXPECT_EQ(mono[0], 0.0f) << "left and right cancel in the test instrument: the sum is 0";
}

TEST_F(OutputUnitTest, SwitchingDevicesWhileRunningMovesTheStream) {
  const AudioDeviceID a = devices.Find("Test A"), wide = devices.Find("Test Wide"), mono = devices.Find("Test Mono");
  ASSERT_EQ(AUGraphStart(g.graph), noErr);
  ASSERT_EQ(MusicDeviceMIDIEvent(g.instrument, 0x90, 60, 64, 0), noErr);
  EXPECT_EQ(Pull(a, 4, 2)[0], 0.5f);
  ASSERT_EQ(SetDevice(g.output, wide), noErr);
  EXPECT_FALSE(TBTestDeviceIsRunning(a));
  EXPECT_TRUE(TBTestDeviceIsRunning(wide));
  OSStatus status;
  Pull(a, 4, 2, &status);
  // The old device must refuse a pull after the switch, or two devices could draw on one
  // instrument.
  EXPECT_EQ(status, kAudioHardwareNotRunningError);
  EXPECT_EQ(Pull(wide, 4, 4)[0], 0.5f) << "the same instrument goes on sounding";

  // A device of another rate: the graph agrees the new rate before the stream restarts.
  ASSERT_EQ(SetDevice(g.output, mono), noErr);
  Float64 rate = 0;
  UInt32 size = sizeof rate;
  ASSERT_EQ(AudioUnitGetProperty(g.instrument, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &rate, &size),
            noErr);
  EXPECT_EQ(rate, 44100.0);
  EXPECT_TRUE(TBTestDeviceIsRunning(mono));
  // An unknown id is refused and leaves the unit on the device it had.
  EXPECT_EQ(SetDevice(g.output, 99999), kAudioHardwareBadDeviceError);
  EXPECT_EQ(CurrentDevice(g.output), mono);
}

TEST_F(OutputUnitTest, CyclesLongerThanASliceAreRenderedInSlices) {
  const AudioDeviceID a = devices.Find("Test A");
  ASSERT_EQ(AUGraphStart(g.graph), noErr);
  ASSERT_EQ(MusicDeviceMIDIEvent(g.instrument, 0x90, 60, 64, 0), noErr);
  const std::vector<float> out = Pull(a, 8192, 2);
  EXPECT_EQ(out[0], 0.5f);
  // Index 8191 * 2 is the left sample of the last frame. It reads 0.5 only if the slices fill the
  // whole cycle and the note carries on across them.
  EXPECT_EQ(out[8191 * 2], 0.5f);
}

TEST_F(OutputUnitTest, DeviceThatGoesAwayStopsPullingWithoutHarm) {
  const AudioDeviceID a = devices.Find("Test A");
  ASSERT_EQ(AUGraphStart(g.graph), noErr);
  ASSERT_EQ(TBTestDeviceSetAlive(a, false), noErr);
  OSStatus status;
  Pull(a, 16, 2, &status);
  // A dead device refuses the pull even though the graph has not been stopped yet.
  EXPECT_EQ(status, kAudioHardwareNotRunningError);
  UInt32 alive = 1, size = sizeof alive;
  ASSERT_EQ(AudioDeviceGetProperty(a, 0, false, kAudioDevicePropertyDeviceIsAlive, &size, &alive), noErr);
  EXPECT_EQ(alive, 0u);
  EXPECT_EQ(AUGraphStop(g.graph), noErr);
  ASSERT_EQ(TBTestDeviceSetAlive(a, true), noErr);
  // The device comes back under the same id, and the same graph can start on it again.
  EXPECT_EQ(AUGraphStart(g.graph), noErr);
  Pull(a, 16, 2, &status);
  EXPECT_EQ(status, noErr);
}

}  // namespace
