// A started graph on a test audio device: the output unit fed by test instruments, and a
// player. The test pulls every cycle itself, so each message's arrival frame is exact.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "music/MusicTestSupport.h"
#include "support/InstrumentProbe.h"
#include "support/TestDevices.h"
#include "toolbox/AUGraph.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/Components.h"
#include "toolbox/testing/TestingAudio.h"

namespace musictest {

constexpr ComponentDescription kOutputUnit{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                           kAudioUnitManufacturer_Apple, 0, 0};
using testsupport::ClearReceivedMessages;
using testsupport::kTestInstrument;
using testsupport::ReceivedMessage;
using testsupport::ReceivedMessages;

class PlayerFixture : public ::testing::Test {
 protected:
  static constexpr UInt32 kCycle = 256;

  explicit PlayerFixture(double rate = 48000.0)
      : mDevices(R"([{"name":"Music Test","rate":)" + std::to_string(static_cast<int>(rate)) + R"(,"buffer":256}])"),
        mRate(rate) {}

  void SetUp() override {
    testsupport::RegisterTestInstrument();
    device = mDevices.Find("Music Test");
    ASSERT_NE(device, kAudioDeviceUnknown);
    ASSERT_EQ(NewAUGraph(&graph), noErr);
    ASSERT_EQ(AUGraphNewNode(graph, &kOutputUnit, 0, nullptr, &outputNode), noErr);
    ASSERT_EQ(AUGraphOpen(graph), noErr);
    ASSERT_EQ(AUGraphGetNodeInfo(graph, outputNode, nullptr, nullptr, nullptr, &output), noErr);
    ASSERT_EQ(AudioUnitSetProperty(output, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device,
                                   sizeof device),
              noErr);
    AddInstrument(&instrumentNode, &instrument);
    ASSERT_EQ(AUGraphConnectNodeInput(graph, instrumentNode, 0, outputNode, 0), noErr);
    ASSERT_EQ(AUGraphInitialize(graph), noErr);
    ASSERT_EQ(AUGraphStart(graph), noErr);
    ASSERT_EQ(NewMusicPlayer(&player), noErr);
  }

  void TearDown() override {
    if (player != nullptr) DisposeMusicPlayer(player);
    if (!mAlongside.empty()) AUGraphRemoveRenderNotify(graph, &PlayerFixture::RenderAlongsideNotify, this);
    if (graph != nullptr) {
      AUGraphStop(graph);
      DisposeAUGraph(graph);
    }
  }

  void AddInstrument(AUNode* outNode, AudioUnit* outUnit) {
    ASSERT_EQ(AUGraphNewNode(graph, &kTestInstrument, 0, nullptr, outNode), noErr);
    ASSERT_EQ(AUGraphGetNodeInfo(graph, *outNode, nullptr, nullptr, nullptr, outUnit), noErr);
  }

  // The output unit pulls one instrument; others are rendered after each cycle of the graph
  // with the cycle's time stamp, so that they take their MIDI messages at the same frames.
  void RenderAlongside(AudioUnit unit) {
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    if (mAlongside.empty()) {
      ASSERT_EQ(AUGraphAddRenderNotify(graph, &PlayerFixture::RenderAlongsideNotify, this), noErr);
    }
    mAlongside.push_back(unit);
  }

  static OSStatus RenderAlongsideNotify(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                                        UInt32, UInt32 frames, AudioBufferList*) {
    if ((*flags & kAudioUnitRenderAction_PostRender) == 0) return noErr;
    auto* self = static_cast<PlayerFixture*>(refCon);
    for (AudioUnit unit : self->mAlongside) {
      struct {
        UInt32 count;
        AudioBuffer buffers[2];
      } list{2, {{1, frames * 4, self->mScratch[0]}, {1, frames * 4, self->mScratch[1]}}};
      AudioUnitRenderActionFlags none = 0;
      AudioUnitRender(unit, &none, ts, 0, frames, reinterpret_cast<AudioBufferList*>(&list));
    }
    return noErr;
  }

  // Sets the graph on the sequence, routes every track to node and hands it to the player.
  void Route(MusicSequence sequence, AUNode node) {
    ASSERT_EQ(MusicSequenceSetAUGraph(sequence, graph), noErr);
    UInt32 count = 0;
    ASSERT_EQ(MusicSequenceGetTrackCount(sequence, &count), noErr);
    for (UInt32 i = 0; i < count; ++i) {
      MusicTrack track = nullptr;
      ASSERT_EQ(MusicSequenceGetIndTrack(sequence, i, &track), noErr);
      ASSERT_EQ(MusicTrackSetDestNode(track, node), noErr);
    }
  }

  // Pulls cycles; returns the stream frame at which the first of them started.
  int64_t Render(int cycles, UInt32 frames = kCycle) {
    const int64_t first = renderedFrames;
    std::vector<float> out(frames * 2);
    for (int i = 0; i < cycles; ++i) {
      EXPECT_EQ(TBTestDeviceRender(device, frames, out.data()), noErr);
      renderedFrames += frames;
    }
    return first;
  }

  // The frame a message due at seconds after the start of play lands on.
  int64_t DueFrame(int64_t startFrame, double seconds) const {
    return startFrame + static_cast<int64_t>(std::llround(seconds * mRate));
  }

  bool Playing() const {
    Boolean playing = 0;
    EXPECT_EQ(MusicPlayerIsPlaying(player, &playing), noErr);
    return playing != 0;
  }

  testsupport::TestDevices mDevices;
  double mRate;
  AudioDeviceID device = kAudioDeviceUnknown;
  AUGraph graph = nullptr;
  AUNode outputNode = 0;
  AUNode instrumentNode = 0;
  AudioUnit output = nullptr;
  AudioUnit instrument = nullptr;
  MusicPlayer player = nullptr;
  int64_t renderedFrames = 0;
  std::vector<AudioUnit> mAlongside;
  float mScratch[2][8192] = {};
};

}  // namespace musictest
