// The graph: nodes and connections, start and stop guarantees, removal closing the unit,
// render notifies with the cycle's time stamp, and resets deferred to the next render.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/InstrumentGraph.h"
#include "support/TestDevices.h"

namespace {

using testsupport::InstrumentGraph;
using testsupport::TestDevices;

// One device with a single two-channel output and a buffer of 64 frames.
const char* kDevice = R"([{"name": "Test A", "outputs": [2], "buffer": 64}])";

// devices is declared before device because members are initialised in declaration order, and the
// ID is looked up in devices.
class GraphTest : public ::testing::Test {
 protected:
  GraphTest() : devices(kDevice), device(devices.Find("Test A")) {}
  // Renders one cycle on the calling thread, so its effects are visible as soon as it returns.
  // Samples are interleaved in pairs: the first channel of frame n is out[2 * n].
  OSStatus Pull(UInt32 frames, std::vector<float>* out = nullptr) {
    std::vector<float> buffer(frames * 2);
    OSStatus status = TBTestDeviceRender(device, frames, buffer.data());
    if (out) *out = buffer;
    return status;
  }
  TestDevices devices;
  AudioDeviceID device;
};

TEST_F(GraphTest, NodesAndConnections) {
  InstrumentGraph g;
  UInt32 count = 0;
  ASSERT_EQ(AUGraphGetNodeCount(g.graph, &count), noErr);
  // The output node and the instrument node. Indexes start at 0, so index 1 below is the second
  // node.
  EXPECT_EQ(count, 2u);
  AUNode second = 0;
  ASSERT_EQ(AUGraphGetIndNode(g.graph, 1, &second), noErr);
  EXPECT_EQ(second, g.instrumentNode);
  ComponentDescription d{};
  ASSERT_EQ(AUGraphGetNodeInfo(g.graph, g.instrumentNode, &d, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(d.componentSubType, 'Ktst');
  // One source per input bus; a node cannot feed itself; unknown nodes are refused.
  EXPECT_EQ(AUGraphConnectNodeInput(g.graph, g.instrumentNode, 0, g.outputNode, 0), kAUGraphErr_InvalidConnection);
  // Bus 1 has no source yet, so the refusal comes from the node feeding itself and not from an
  // occupied bus.
  EXPECT_EQ(AUGraphConnectNodeInput(g.graph, g.outputNode, 0, g.outputNode, 1), kAUGraphErr_InvalidConnection);
  EXPECT_EQ(AUGraphConnectNodeInput(g.graph, 999, 0, g.outputNode, 1), kAUGraphErr_NodeNotFound);
  ComponentDescription missing{'aumu', 'none', 'none', 0, 0};
  AUNode node = 0;
  // Only failure is required here, not a particular status.
  EXPECT_NE(AUGraphNewNode(g.graph, &missing, 0, nullptr, &node), noErr);
  ComponentDescription output = testsupport::kOutputUnit;
  // The graph already has its output node, and a second one is refused.
  EXPECT_EQ(AUGraphNewNode(g.graph, &output, 0, nullptr, &node), kAUGraphErr_OutputNodeErr);
}

TEST_F(GraphTest, ANewNodeInAnOpenGraphHasItsUnitAtOnceWithTheAgreedFormat) {
  InstrumentGraph g;
  ASSERT_NE(g.instrument, nullptr);
  AudioStreamBasicDescription f{};
  // The size goes in as the room available and may be written back, so it is set again before the
  // next property is read.
  UInt32 size = sizeof f;
  ASSERT_EQ(AudioUnitGetProperty(g.instrument, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, &size),
            noErr);
  EXPECT_EQ(f.mSampleRate, 48000.0);
  EXPECT_EQ(f.mChannelsPerFrame, 2u);
  EXPECT_TRUE(f.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
  UInt32 frames = 0;
  size = sizeof frames;
  ASSERT_EQ(AudioUnitGetProperty(g.instrument, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &frames, &size), noErr);
  // The agreed slice must hold at least one device buffer of 64 frames; it may be larger.
  EXPECT_GE(frames, 64u);
}

TEST_F(GraphTest, StopMeansNoRenderRunsOrStarts) {
  InstrumentGraph g;
  ASSERT_EQ(AUGraphStart(g.graph), noErr);
  Boolean running = false;
  ASSERT_EQ(AUGraphIsRunning(g.graph, &running), noErr);
  EXPECT_TRUE(running);
  // A thread pulls cycles as fast as it can while the main thread stops the graph.
  std::atomic<bool> done{false};
  std::atomic<int> afterStop{0};
  std::atomic<bool> stopped{false};
  std::thread audio([&] {
    std::vector<float> out(128);
    while (!done.load()) {
      // Read before the render starts. A cycle already under way when the graph stops is therefore
      // not counted, while one that begins after AUGraphStop has returned and still succeeds is.
      const bool wasStopped = stopped.load();
      if (TBTestDeviceRender(device, 64, out.data()) == noErr && wasStopped) afterStop.fetch_add(1);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(AUGraphStop(g.graph), noErr);
  stopped.store(true);
  UInt32 renders = 0, size = sizeof renders;
  // First count, taken right after the stop while the other thread keeps pulling. The second, 20
  // ms later, must be the same.
  ASSERT_EQ(AudioUnitGetProperty(g.instrument, testsupport::kTestInstrumentProperty_RenderCount, 0, 0, &renders, &size),
            noErr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  UInt32 later = 0;
  ASSERT_EQ(AudioUnitGetProperty(g.instrument, testsupport::kTestInstrumentProperty_RenderCount, 0, 0, &later, &size),
            noErr);
  done.store(true);
  audio.join();
  // Without this the equality below would also hold for a graph that had never rendered at all.
  EXPECT_GT(renders, 0u);
  EXPECT_EQ(later, renders) << "a render ran after AUGraphStop returned";
  EXPECT_EQ(afterStop.load(), 0);
  ASSERT_EQ(AUGraphIsRunning(g.graph, &running), noErr);
  EXPECT_FALSE(running);
}

TEST_F(GraphTest, RemovingANodeClosesItsUnit) {
  InstrumentGraph g;
  ASSERT_EQ(AUGraphStart(g.graph), noErr);
  // Kept past the removal on purpose: each call on the stale handle must come back with
  // badComponentInstance.
  AudioUnit old = g.instrument;
  ASSERT_EQ(AUGraphRemoveNode(g.graph, g.instrumentNode), noErr);
  EXPECT_EQ(MusicDeviceMIDIEvent(old, 0x90, 60, 100, 0), badComponentInstance);
  EXPECT_EQ(AudioUnitReset(old, 0, 0), badComponentInstance);
  AudioUnitParameterValue v;
  EXPECT_EQ(AudioUnitGetParameter(old, 0, 0, 0, &v), badComponentInstance);
  EXPECT_EQ(AUGraphGetNodeInfo(g.graph, g.instrumentNode, nullptr, nullptr, nullptr, nullptr),
            kAUGraphErr_NodeNotFound);
  std::vector<float> out;
  ASSERT_EQ(Pull(32, &out), noErr);
  EXPECT_EQ(out[0], 0.0f) << "an output without a source plays silence";
  // The node has already been removed, so its id is cleared before ReplaceInstrument runs.
  g.instrumentNode = 0;
  g.ReplaceInstrument();  // while running: the new instrument sounds at once
  ASSERT_EQ(MusicDeviceMIDIEvent(g.instrument, 0x90, 60, 64, 0), noErr);
  ASSERT_EQ(Pull(32, &out), noErr);
  // Velocity 64 plays at 64 / 128 = 0.5, and the default offset of 0 puts it in the first frame.
  EXPECT_EQ(out[0], 0.5f);
}

struct NotifyLog {
  struct Call {
    AudioUnitRenderActionFlags flags;
    Float64 sampleTime;
    UInt32 frames;
  };
  std::vector<Call> calls;
  AudioUnit instrument = nullptr;
  // Static so that it can serve as a plain callback; the log arrives through refCon. Pull renders
  // on the test's own thread, so calls needs no lock.
  static OSStatus Record(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32,
                         UInt32 frames, AudioBufferList*) {
    auto* log = static_cast<NotifyLog*>(refCon);
    log->calls.push_back({*flags, ts->mSampleTime, frames});
    // A player schedules from PreRender; the event sounds at its offset in this very cycle.
    if ((*flags & kAudioUnitRenderAction_PreRender) && ts->mSampleTime == 32)
      MusicDeviceMIDIEvent(log->instrument, 0x90, 60, 64, 5);
    return noErr;
  }
};

TEST_F(GraphTest, RenderNotifiesBracketEachCycleWithItsTimeStamp) {
  InstrumentGraph g;
  NotifyLog log;
  log.instrument = g.instrument;
  // Room for 16 calls, of which 4 are used, so push_back does not allocate inside the render
  // callback.
  log.calls.reserve(16);
  ASSERT_EQ(AUGraphAddRenderNotify(g.graph, &NotifyLog::Record, &log), noErr);
  ASSERT_EQ(AUGraphStart(g.graph), noErr);
  std::vector<float> out;
  ASSERT_EQ(Pull(32, &out), noErr);
  ASSERT_EQ(Pull(32, &out), noErr);
  // The note was placed at offset 5 of the second cycle: frame 4, at index 8, is still silent, and
  // frame 5, at index 10, is the first to sound.
  EXPECT_EQ(out[2 * 4], 0.0f);
  EXPECT_EQ(out[2 * 5], 0.5f) << "scheduled in PreRender, played at its offset in the same cycle";
  // Removal names the same function and refCon pair that was added.
  ASSERT_EQ(AUGraphRemoveRenderNotify(g.graph, &NotifyLog::Record, &log), noErr);
  ASSERT_EQ(Pull(32, &out), noErr);
  // Two pulls with one call before and one after each make 4; the third pull comes after the
  // removal and adds none. Calls 0 and 1 belong to the cycle at time 0, calls 2 and 3 to the one
  // at time 32.
  ASSERT_EQ(log.calls.size(), 4u);
  EXPECT_EQ(log.calls[0].flags, kAudioUnitRenderAction_PreRender);
  EXPECT_EQ(log.calls[1].flags, kAudioUnitRenderAction_PostRender);
  EXPECT_EQ(log.calls[0].sampleTime, 0.0);
  EXPECT_EQ(log.calls[2].sampleTime, 32.0);
  EXPECT_EQ(log.calls[3].frames, 32u);
}

TEST_F(GraphTest, AResetWhileRunningIsAppliedAtTheNextRender) {
  InstrumentGraph g;
  ASSERT_EQ(AUGraphStart(g.graph), noErr);
  ASSERT_EQ(MusicDeviceMIDIEvent(g.instrument, 0x90, 60, 64, 0), noErr);
  std::vector<float> out;
  ASSERT_EQ(Pull(16, &out), noErr);
  EXPECT_EQ(out[0], 0.5f);
  // Returns noErr although nothing has been reset yet: the request is only noted while the graph
  // runs.
  ASSERT_EQ(AudioUnitReset(g.instrument, kAudioUnitScope_Global, 0), noErr);
  EXPECT_EQ(testsupport::ResetCount(g.instrument), 0u) << "not reset behind the render thread's back";
  ASSERT_EQ(Pull(16, &out), noErr);
  // Silent from the very first frame, so the reset is applied before the cycle renders and not
  // after it.
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(testsupport::ResetCount(g.instrument), 1u);
}

TEST_F(GraphTest, StartingWithoutAnOutputNodeFails) {
  AUGraph graph = nullptr;
  ASSERT_EQ(NewAUGraph(&graph), noErr);
  EXPECT_EQ(AUGraphStart(graph), kAUGraphErr_OutputNodeErr);
  // Stopping a graph that never started is not an error.
  EXPECT_EQ(AUGraphStop(graph), noErr);
  EXPECT_EQ(DisposeAUGraph(graph), noErr);
}

}  // namespace
