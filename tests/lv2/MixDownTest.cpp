// An instrument with more outputs than the device has channels: the outputs past the device's are
// mixed into its channels in turn (channel k into k mod the device's count), none dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "Lv2Fixture.h"
#include "support/InstrumentGraph.h"
#include "support/TempDir.h"
#include "support/TestDevices.h"
#include "toolbox/AudioMonitor.h"
#include "toolbox/testing/TestingAudio.h"

namespace {

// The largest sample of each of the device's channels over cycles after the crash cymbal
// (note 49, channel 10; AVLDrums Multi's outputs 6 and 7) was struck. The kit loads its samples
// on a thread of its own: struck again, in real time, until it sounds (at most ten seconds).
std::vector<float> PeaksOfTheCrash(AudioDeviceID device, AudioUnit drums, UInt32 channels) {
  std::vector<float> peaks(channels, 0.0f);
  std::vector<float> out(256 * channels);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline &&
         std::none_of(peaks.begin(), peaks.end(), [](float p) { return p > 0.01f; })) {
    MusicDeviceMIDIEvent(drums, 0x99, 49, 110, 0);
    for (int cycle = 0; cycle < 40; ++cycle) {
      if (TBTestDeviceRender(device, 256, out.data()) != noErr) return {};
      for (UInt32 f = 0; f < 256; ++f)
        for (UInt32 c = 0; c < channels; ++c) peaks[c] = std::max(peaks[c], std::fabs(out[f * channels + c]));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return peaks;
}

TEST(MixDownTest, TheCrashOnOutputsSixAndSevenOfNineIsHeardOnATwoAndAFourChannelDevice) {
  const ComponentDescription drums = lv2test::FindInstrument("Black Pearl Drumkit Multi");
  if (drums.componentType == 0) GTEST_SKIP() << "avldrums.lv2 is not installed (scripts/install-deps.sh)";
  testsupport::TempDir data;
  testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().c_str()};
  testsupport::TestDevices devices(R"([{"name": "Test A", "outputs": [2]}, {"name": "Test Wide", "outputs": [4]}])");
  struct Case {
    const char* device;
    UInt32 channels;
    std::vector<bool> sounding;  // which of the device's channels carry the crash
  };
  for (const Case& c : {Case{"Test A", 2, {true, true}}, Case{"Test Wide", 4, {false, true, true, false}}}) {
    SCOPED_TRACE(c.device);
    const AudioDeviceID device = devices.Find(c.device);
    AUGraph graph = nullptr;
    AUNode outputNode = 0, drumsNode = 0;
    AudioUnit unit = nullptr, output = nullptr;
    ASSERT_EQ(NewAUGraph(&graph), noErr);
    ASSERT_EQ(AUGraphNewNode(graph, &testsupport::kOutputUnit, 0, nullptr, &outputNode), noErr);
    ASSERT_EQ(AUGraphNewNode(graph, &drums, 0, nullptr, &drumsNode), noErr);
    ASSERT_EQ(AUGraphOpen(graph), noErr);
    ASSERT_EQ(AUGraphGetNodeInfo(graph, drumsNode, nullptr, nullptr, nullptr, &unit), noErr);
    ASSERT_EQ(AUGraphGetNodeInfo(graph, outputNode, nullptr, nullptr, nullptr, &output), noErr);
    ASSERT_EQ(AudioUnitSetProperty(output, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &device, sizeof device),
              noErr);
    ASSERT_EQ(AUGraphConnectNodeInput(graph, drumsNode, 0, outputNode, 0), noErr);
    ASSERT_EQ(AUGraphInitialize(graph), noErr);
    ASSERT_EQ(AUGraphStart(graph), noErr);
    UInt32 inputs = 0, deviceChannels = 0;
    ASSERT_EQ(TBOutputUnitGetChannels(output, &inputs, &deviceChannels), noErr);
    EXPECT_EQ(inputs, 9u);
    EXPECT_EQ(deviceChannels, c.channels);
    const std::vector<float> peaks = PeaksOfTheCrash(device, unit, c.channels);
    ASSERT_EQ(peaks.size(), c.channels);
    for (UInt32 k = 0; k < c.channels; ++k) EXPECT_EQ(peaks[k] > 0.01f, c.sounding[k]) << k << ": " << peaks[k];
    AUGraphStop(graph);
    DisposeAUGraph(graph);
  }
}

}  // namespace
