// The player on a real audio thread: a private JACK server on the dummy driver paces the
// graph, and the test instrument shows every message at the frame its time calls for,
// counted from the first one.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "music/PlayerFixture.h"
#include "support/JackServer.h"
#include "support/WaitFor.h"

using namespace musictest;
using testsupport::JackServer;
using testsupport::ScopedEnv;

namespace {

TEST(MusicPlayerOnJackTest, PlaysOnTheServersAudioThreadAtTheRightFrames) {
  if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
  auto server = JackServer::Start(48000, 128);
  ASSERT_TRUE(server);
  {
    ScopedEnv backends("KORVANI_AUDIO_BACKENDS", "jack");
    testsupport::RegisterTestInstrument();
    ASSERT_TRUE(server->ResetAudioHardwareWithServer()) << "no connection to the test server";

    AUGraph graph = nullptr;
    AUNode outputNode = 0, instrumentNode = 0;
    AudioUnit instrument = nullptr;
    ASSERT_EQ(NewAUGraph(&graph), noErr);
    ASSERT_EQ(AUGraphNewNode(graph, &kOutputUnit, 0, nullptr, &outputNode), noErr);
    ASSERT_EQ(AUGraphNewNode(graph, &kTestInstrument, 0, nullptr, &instrumentNode), noErr);
    ASSERT_EQ(AUGraphOpen(graph), noErr);
    ASSERT_EQ(AUGraphGetNodeInfo(graph, instrumentNode, nullptr, nullptr, nullptr, &instrument), noErr);
    ASSERT_EQ(AUGraphConnectNodeInput(graph, instrumentNode, 0, outputNode, 0), noErr);
    ASSERT_EQ(AUGraphInitialize(graph), noErr);
    ASSERT_EQ(AUGraphStart(graph), noErr);

    // Notes from t = 0 every 37 ms or so, some overlapping, for about half a second.
    TrackWriter t;
    for (int i = 0; i < 24; ++i) {
      t.Event(i == 0 ? 0 : 17, {0x90, static_cast<uint8_t>(50 + i), 90})
          .Event(19, {0x80, static_cast<uint8_t>(50 + i), 0});
    }
    Sequence s;
    ASSERT_EQ(s.Load(Smf(0, 480, {t.End()})), noErr);  // 120 bpm: a tick is 1/960 s
    ASSERT_EQ(MusicSequenceSetAUGraph(s, graph), noErr);
    ASSERT_EQ(MusicTrackSetDestNode(s.Track(0), instrumentNode), noErr);
    MusicPlayer player = nullptr;
    ASSERT_EQ(NewMusicPlayer(&player), noErr);
    ASSERT_EQ(MusicPlayerSetSequence(player, s), noErr);
    ASSERT_EQ(MusicPlayerStart(player), noErr);
    Boolean playing = 1;
    testsupport::WaitFor([&] {
      EXPECT_EQ(MusicPlayerIsPlaying(player, &playing), noErr);
      return !playing;
    });
    EXPECT_FALSE(playing) << "the player did not reach the end on the JACK thread";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last messages reach the unit
    AUGraphStop(graph);

    const auto got = ReceivedMessages(instrument);
    ASSERT_EQ(got.size(), 48u);
    for (size_t i = 0; i < got.size(); ++i) {
      const int64_t tick = static_cast<int64_t>(i / 2) * 36 + (i % 2 == 1 ? 19 : 0);
      EXPECT_NEAR(got[i].frame - got[0].frame, tick * 50, 1) << "message " << i;  // 48000 / 960 frames a tick
      EXPECT_LT(got[i].offset, got[i].renderFrames);
    }
    DisposeMusicPlayer(player);
    DisposeAUGraph(graph);
  }
  server.reset();
  TBResetAudioHardware();  // the device list without the server, for the tests after this one
}

}  // namespace
