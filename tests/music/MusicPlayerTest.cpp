// The player on a test audio device, recorded by the test instrument: when each message
// lands, tempo, stop, the end of play, routing and the sequence going away while playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "music/PlayerFixture.h"

using namespace musictest;

namespace {

// At 500000 microseconds a quarter a tick lasts 1/960 s, which is 50 frames at 48 kHz, so the
// ticks in these tests convert to whole frames at that rate.
constexpr uint16_t kPpq = 480;

// Notes at times that fall anywhere inside cycles, on three channels, with overlaps.
Bytes ScatteredNotes(int count, uint32_t microsecondsPerQuarter = 500000) {
  TrackWriter t;
  t.Tempo(0, microsecondsPerQuarter);
  // A note-off waiting for its turn. Its time is known when the note starts, but the track takes
  // events in time order, each as a delta from the one before.
  struct Off {
    uint64_t tick;
    uint8_t channel, key;
  };
  std::vector<Off> offs;
  uint64_t now = 0;
  for (int i = 0; i < count; ++i) {
    // Starts are 37 ticks apart and lengths run from 20 to 112 ticks, so some notes end before the
    // next start and others overlap it.
    const uint64_t on = 5 + static_cast<uint64_t>(i) * 37;
    const auto channel = static_cast<uint8_t>(i % 3);
    // Keys repeat after 40 notes and channels after 3, so the same key on the same channel returns
    // after 120 notes, or 4440 ticks. The longest note is 112 ticks, so no key is struck while it
    // still sounds.
    const auto key = static_cast<uint8_t>(40 + (i * 7) % 40);
    // Notes do not end in the order they start: note 4 runs from tick 153 to 265, note 5 from 190
    // to 210. The sort puts the next one due at the front.
    std::sort(offs.begin(), offs.end(), [](const Off& a, const Off& b) { return a.tick < b.tick; });
    // Note-offs due up to and including this start go first. At i = 3 the start is tick 116, so
    // the note-off at 85 is written and the one at 145 waits.
    while (!offs.empty() && offs.front().tick <= on) {
      t.Event(static_cast<uint32_t>(offs.front().tick - now),
              {static_cast<uint8_t>(0x80 | offs.front().channel), offs.front().key, 0});
      now = offs.front().tick;
      offs.erase(offs.begin());
    }
    t.Event(static_cast<uint32_t>(on - now), {static_cast<uint8_t>(0x90 | channel), key, 100});
    now = on;
    offs.push_back({on + 20 + static_cast<uint64_t>(i % 5) * 23, channel, key});
  }
  // Notes still sounding after the last start need their note-offs too, again in time order
  // because the deltas are unsigned.
  std::sort(offs.begin(), offs.end(), [](const Off& a, const Off& b) { return a.tick < b.tick; });
  for (const auto& off : offs) {
    t.Event(static_cast<uint32_t>(off.tick - now), {static_cast<uint8_t>(0x80 | off.channel), off.key, 0});
    now = off.tick;
  }
  return Smf(0, kPpq, {t.End()});
}

// The messages the player should send, in seconds, from the sequence's own events.
struct Expected {
  double seconds;
  uint8_t status, data1;
};
// Builds the list note by note, a note-on followed by its note-off, so it is not in time order.
// ExpectArrivals matches by kind and nearest time and does not need it to be.
std::vector<Expected> ExpectedMessages(const Sequence& s) {
  std::vector<Expected> out;
  for (UInt32 i = 0; i < s.TrackCount(); ++i) {
    for (const auto& e : EventsOfType(s.Track(i), kMusicEventType_MIDINoteMessage)) {
      out.push_back({s.Seconds(e.beat), static_cast<uint8_t>(0x90 | e.Note().channel), e.Note().note});
      // The end is converted from its own beat instead of adding a length in seconds to the start,
      // so a tempo change inside a note is counted.
      out.push_back(
          {s.Seconds(e.beat + e.Note().duration), static_cast<uint8_t>(0x80 | e.Note().channel), e.Note().note});
    }
  }
  return out;
}

// Pairs expected and recorded messages one to one, whatever their order. dueFrame turns seconds
// from the start of play into a frame on the same scale as the recorded ones. A failed ASSERT here
// returns from this helper, not from the test that called it.
void ExpectArrivals(const std::vector<ReceivedMessage>& got, const std::vector<Expected>& want,
                    const std::function<int64_t(double)>& dueFrame) {
  ASSERT_EQ(got.size(), want.size());
  // Match each expected message with a recorded one of the same kind, channel and key.
  std::multimap<std::pair<int, int>, int64_t> frames;
  for (const auto& m : got) {
    // A message has to land inside the slice being rendered, so an offset equal to the slice
    // length is already too late.
    EXPECT_LT(m.offset, m.renderFrames);
    frames.insert({{m.status, m.data1}, m.frame});
  }
  for (const auto& w : want) {
    auto range = frames.equal_range({w.status, w.data1});
    const int64_t due = dueFrame(w.seconds);
    // With no message of this kind left, best equals range.second, the loop does not run and the
    // ASSERT below stops before best is read.
    auto best = range.first;
    for (auto it = range.first; it != range.second; ++it) {
      if (std::llabs(it->second - due) < std::llabs(best->second - due)) best = it;
    }
    ASSERT_NE(best, range.second) << "no message " << int(w.status) << " " << int(w.data1);
    // One frame of difference is allowed, since a time in seconds need not fall on a whole frame.
    EXPECT_LE(std::llabs(best->second - due), 1)
        << "status " << int(w.status) << " key " << int(w.data1) << " due at frame " << due;
    // A recorded message can satisfy one expectation at most. Without this, a doubled message
    // could hide a missing one of the same key.
    frames.erase(best);
  }
}

class MusicPlayerTest : public PlayerFixture {
 protected:
  // The rate is a parameter so that a derived fixture can run the same helpers at another device
  // rate.
  explicit MusicPlayerTest(double rate = 48000.0) : PlayerFixture(rate) {}

  // The file into the case's sequence, every track routed to the instrument, the sequence to
  // the player.
  void Load(const Bytes& file) {
    // These ASSERTs leave Load but not the test, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop when loading fails.
    ASSERT_EQ(sequence.Load(file), noErr);
    Route(sequence, instrumentNode);
    ASSERT_EQ(MusicPlayerSetSequence(player, sequence), noErr);
  }

  Sequence sequence;
};

TEST_F(MusicPlayerTest, EventsArriveAtTheFrameTheirTimeCallsFor) {
  ASSERT_NO_FATAL_FAILURE(Load(ScatteredNotes(60)));
  Render(3);  // the stream has run a while before play starts
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  // The first cycle after the start gives the frame that time 0 falls on, and the due frames are
  // counted from it.
  const int64_t start = Render(1);
  // The last of the 60 notes ends at tick 2300, about 2.4 s in, so four seconds cover the whole
  // file.
  Render(static_cast<int>(4.0 * 48000 / kCycle));
  ExpectArrivals(ReceivedMessages(instrument), ExpectedMessages(sequence),
                 [&](double t) { return DueFrame(start, t); });
}

TEST_F(MusicPlayerTest, TempoChangesAreFollowed) {
  TrackWriter conductor;
  // The second argument is microseconds a quarter: 0.5 s a beat up to beat 1, 0.25 s up to beat 2,
  // then 1.5 s. In a format 1 file this track's tempos govern the note track as well.
  conductor.Tempo(0, 500000).Tempo(kPpq, 250000).Tempo(kPpq, 1500000).End();
  TrackWriter notes;
  // A note starts every half beat and lasts a quarter beat, so the last of the 12 runs from beat
  // 5.5 to 5.75.
  for (int i = 0; i < 12; ++i) notes.Event(i == 0 ? 0 : 120, {0x90, 60, 90}).Event(120, {0x80, 60, 0});
  ASSERT_NO_FATAL_FAILURE(Load(Smf(1, kPpq, {conductor, notes.End()})));
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  const int64_t start = Render(1);
  Render(static_cast<int>(10.0 * 48000 / kCycle));
  const auto got = ReceivedMessages(instrument);
  ExpectArrivals(got, ExpectedMessages(sequence), [&](double t) { return DueFrame(start, t); });
  // The last note-off, at beat 5.75, is 0.5 + 0.25 + 3.75 * 1.5 seconds in.
  ASSERT_EQ(got.size(), 24u);
  EXPECT_EQ(got[23].frame, DueFrame(start, 6.375));
}

TEST_F(MusicPlayerTest, StopSilencesTheNotesItStartedAndIsPlayingFollows) {
  TrackWriter t;
  // Three notes on three channels start together and last 4 beats, 2 s at the default 120 bpm, so
  // the stop comes while they sound.
  t.Event(0, {0x90, 60, 100}).Event(0, {0x91, 64, 100}).Event(0, {0x92, 67, 100}).Event(4 * kPpq, {0x80, 60, 0});
  t.Event(0, {0x81, 64, 0}).Event(0, {0x82, 67, 0});
  ASSERT_NO_FATAL_FAILURE(Load(Smf(0, kPpq, {t.End()})));
  EXPECT_FALSE(Playing());
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  EXPECT_TRUE(Playing());
  Render(20);
  ASSERT_EQ(ReceivedMessages(instrument).size(), 3u);
  ASSERT_EQ(MusicPlayerStop(player), noErr);
  EXPECT_FALSE(Playing());
  // The note-offs for the stopped notes reach the instrument through rendering, so cycles must run
  // after the stop before they can be counted.
  Render(2);
  auto got = ReceivedMessages(instrument);
  ASSERT_EQ(got.size(), 6u);
  std::vector<std::pair<int, int>> offs;
  for (size_t i = 3; i < got.size(); ++i) offs.emplace_back(got[i].status, got[i].data1);
  // The order in which the three notes are silenced is not part of the check.
  std::sort(offs.begin(), offs.end());
  EXPECT_EQ(offs, (std::vector<std::pair<int, int>>{{0x80, 60}, {0x81, 64}, {0x82, 67}}));
  Render(2000);  // the notes' own note-offs are not played after the stop
  EXPECT_EQ(ReceivedMessages(instrument).size(), 6u);
  MusicTimeStamp beats = 0;
  ASSERT_EQ(MusicPlayerGetTime(player, &beats), noErr);
  // Time stands still after the stop: the 20 cycles before it count, at 2 beats a second, and the
  // 2002 rendered since do not.
  EXPECT_NEAR(beats, 20.0 * kCycle / 48000 * 2, 0.01);
}

TEST_F(MusicPlayerTest, StopsByItselfAfterTheLastEventAndStartsAgainWhereItWas) {
  ASSERT_NO_FATAL_FAILURE(Load(ScatteredNotes(10)));
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  // The tenth note ends at tick 450, about 0.47 s in, so one second leaves room for the player to
  // notice the end.
  Render(static_cast<int>(1.0 * 48000 / kCycle));
  EXPECT_FALSE(Playing());
  const size_t played = ReceivedMessages(instrument).size();
  EXPECT_EQ(played, 20u);
  MusicTimeStamp end = 0;
  ASSERT_EQ(MusicPlayerGetTime(player, &end), noErr);
  const auto expected = ExpectedMessages(sequence);
  const double last = std::max_element(expected.begin(), expected.end(), [](auto& a, auto& b) {
                        return a.seconds < b.seconds;
                      })->seconds;
  EXPECT_GE(sequence.Seconds(end), last);
  // From the start again: the whole file plays once more.
  ASSERT_EQ(MusicPlayerSetTime(player, 0), noErr);
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  Render(static_cast<int>(1.0 * 48000 / kCycle));
  // The recording was not cleared, so the second pass adds its 20 messages to the first 20.
  EXPECT_EQ(ReceivedMessages(instrument).size(), 2 * played);
}

TEST_F(MusicPlayerTest, SetTimeStartsFromThatBeat) {
  TrackWriter t;
  for (int i = 0; i < 8; ++i)
    t.Event(i == 0 ? 0 : kPpq / 2, {0x90, static_cast<uint8_t>(60 + i), 90})
        .Event(kPpq / 2, {0x80, static_cast<uint8_t>(60 + i), 0});
  ASSERT_NO_FATAL_FAILURE(Load(Smf(0, kPpq, {t.End()})));  // note i from beat i to i + 0.5
  ASSERT_EQ(MusicPlayerSetTime(player, 4.25), noErr);
  MusicTimeStamp now = 0;
  ASSERT_EQ(MusicPlayerGetTime(player, &now), noErr);
  EXPECT_DOUBLE_EQ(now, 4.25);
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  const int64_t start = Render(1);
  Render(500);
  const auto got = ReceivedMessages(instrument);
  ASSERT_FALSE(got.empty());
  // Note 64 was sounding at beat 4.25: the player did not start it, so it does not end it
  // either (a key held on a live keyboard stays held).
  EXPECT_EQ(got[0].status, 0x90);
  EXPECT_EQ(got[0].data1, 65);
  // Beat 5 is 0.75 beats after the start position, so note 65 is due 0.375 s in, at 18000 frames.
  EXPECT_EQ(got[0].frame, DueFrame(start, (5.0 - 4.25) * 0.5));
  // Notes 65, 66 and 67 remain, with an on and an off for each.
  EXPECT_EQ(got.size(), 6u);
}

TEST_F(MusicPlayerTest, MoreMessagesThanAUnitTakesInOneCycleArriveInTheNextOnes) {
  TrackWriter t;
  int notes = 0;
  for (uint8_t channel = 0; channel < 16; ++channel) {
    for (uint8_t key = 20; key < 120; ++key, ++notes) t.Event(0, {static_cast<uint8_t>(0x90 | channel), key, 80});
  }
  for (uint8_t channel = 0; channel < 16; ++channel) {
    // The first note-off alone carries the delta of one beat. The others follow at 0, so all 1600
    // fall due together at 0.5 s.
    for (uint8_t key = 20; key < 120; ++key)
      t.Event(channel == 0 && key == 20 ? kPpq : 0, {static_cast<uint8_t>(0x80 | channel), key, 0});
  }
  ASSERT_NO_FATAL_FAILURE(Load(Smf(0, kPpq, {t.End()})));
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  const int64_t start = Render(1);
  Render(static_cast<int>(1.0 * 48000 / kCycle));
  const auto got = ReceivedMessages(instrument);
  ASSERT_EQ(got.size(), 2u * notes);  // 1600 notes at one instant: none lost, none left sounding
  int ons = 0;
  for (const auto& m : got) {
    if ((m.status & 0xF0) == 0x90) {
      ++ons;
      // Messages may arrive late when a cycle is full, but not early, so there is a lower bound
      // and no exact frame.
      EXPECT_GE(m.frame, start);
    } else {
      EXPECT_GE(m.frame, DueFrame(start, 0.5));
    }
  }
  EXPECT_EQ(ons, notes);
  EXPECT_FALSE(Playing());
}

TEST_F(MusicPlayerTest, AZeroLengthNoteStillEndsAfterItStartsAndARepeatedKeySoundsAgain) {
  TrackWriter t;
  t.Event(0, {0x90, 60, 100})
      .Event(0, {0x80, 60, 0})  // zero length
      .Event(96, {0x90, 62, 100})
      .Event(96, {0x80, 62, 0})  // ends where the next one starts
      .Event(0, {0x90, 62, 100})
      .Event(96, {0x80, 62, 0});
  ASSERT_NO_FATAL_FAILURE(Load(Smf(0, 96, {t.End()})));
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  const int64_t start = Render(1);
  Render(400);
  const auto got = ReceivedMessages(instrument);
  ASSERT_EQ(got.size(), 6u);
  // The order matters where times are equal: an off before its on would leave note 60 sounding,
  // and the second 62 starting before the first one's off would be cut short.
  const uint8_t order[][2] = {{0x90, 60}, {0x80, 60}, {0x90, 62}, {0x80, 62}, {0x90, 62}, {0x80, 62}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(got[i].status, order[i][0]) << i;
    EXPECT_EQ(got[i].data1, order[i][1]) << i;
  }
  EXPECT_EQ(got[1].frame, start);
  EXPECT_EQ(got[3].frame, got[4].frame);
  EXPECT_EQ(got[4].frame, DueFrame(start, 1.0));
}

TEST_F(MusicPlayerTest, ManyCommandsWhileTheGraphIsStoppedAreAllApplied) {
  TrackWriter t;
  for (int i = 0; i < 8; ++i)
    t.Event(i == 0 ? 0 : kPpq / 2, {0x90, static_cast<uint8_t>(60 + i), 90})
        .Event(kPpq / 2, {0x80, static_cast<uint8_t>(60 + i), 0});
  ASSERT_NO_FATAL_FAILURE(Load(Smf(0, kPpq, {t.End()})));
  // With the graph stopped no cycle takes the commands, so they pile up.
  ASSERT_EQ(AUGraphStop(graph), noErr);
  for (int i = 0; i < 3000; ++i) {  // more than the player's command queue holds
    ASSERT_EQ(MusicPlayerSetTime(player, i % 7), noErr);
    ASSERT_EQ(MusicPlayerStart(player), noErr);
    ASSERT_EQ(MusicPlayerStop(player), noErr);
  }
  ASSERT_EQ(MusicPlayerSetTime(player, 6.0), noErr);
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  ASSERT_EQ(AUGraphStart(graph), noErr);
  Render(1000);
  const auto got = ReceivedMessages(instrument);
  ASSERT_EQ(got.size(), 4u);  // notes 66 and 67 only
  // Play from beat 6 includes the event exactly on that beat. Index 0 is the start of note 66 and
  // index 2 the start of note 67.
  EXPECT_EQ(got[0].data1, 66);
  EXPECT_EQ(got[2].data1, 67);
}

TEST_F(MusicPlayerTest, TheTimeIsTheOneSetUntilTheRenderSideHasTakenIt) {
  ASSERT_NO_FATAL_FAILURE(Load(ScatteredNotes(200)));
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  Render(10);
  ASSERT_EQ(MusicPlayerSetTime(player, 7.5), noErr);
  MusicTimeStamp now = 0;
  ASSERT_EQ(MusicPlayerGetTime(player, &now), noErr);
  EXPECT_DOUBLE_EQ(now, 7.5);
  ASSERT_EQ(MusicPlayerStop(player), noErr);  // before any cycle took the new time
  ASSERT_EQ(MusicPlayerGetTime(player, &now), noErr);
  // The stop must not bring back the position that the last rendered cycle had reached.
  EXPECT_DOUBLE_EQ(now, 7.5);
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  Render(1);
  ASSERT_EQ(MusicPlayerGetTime(player, &now), noErr);
  // One cycle at 2 beats a second moves the time by 2 * kCycle / 48000 beats. The tolerance is far
  // below one frame, about 0.00004 beats.
  EXPECT_NEAR(now, 7.5 + 2.0 * kCycle / 48000, 1e-9);
}

TEST_F(MusicPlayerTest, TracksPlayIntoTheirOwnNodesAndRoutingMayChangeWhilePlaying) {
  AUNode secondNode = 0;
  AudioUnit second = nullptr;
  AddInstrument(&secondNode, &second);
  RenderAlongside(second);
  TrackWriter a, b;
  for (int i = 0; i < 8; ++i) {
    // Track a plays on channel 0 and track b on channel 1, so the low four bits of a status tell
    // which track a message came from.
    a.Event(i == 0 ? 0 : kPpq / 2, {0x90, 60, 90}).Event(kPpq / 2, {0x80, 60, 0});
    b.Event(i == 0 ? 0 : kPpq / 2, {0x91, 70, 90}).Event(kPpq / 2, {0x81, 70, 0});
  }
  Sequence s;
  ASSERT_EQ(s.Load(Smf(1, kPpq, {a.End(), b.End()})), noErr);
  ASSERT_EQ(MusicSequenceSetAUGraph(s, graph), noErr);
  ASSERT_EQ(MusicTrackSetDestNode(s.Track(0), instrumentNode), noErr);
  ASSERT_EQ(MusicTrackSetDestNode(s.Track(1), secondNode), noErr);
  AUNode routed = 0;
  ASSERT_EQ(MusicTrackGetDestNode(s.Track(1), &routed), noErr);
  EXPECT_EQ(routed, secondNode);
  ASSERT_EQ(MusicPlayerSetSequence(player, s), noErr);
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  // 1.1 s is beat 2.2, and the third note of both tracks sounds from beat 2 to 2.5.
  Render(static_cast<int>(1.1 * 48000 / kCycle));  // past beat 2, inside a note
  for (const auto& m : ReceivedMessages(instrument)) EXPECT_EQ(m.status & 0x0F, 0);
  for (const auto& m : ReceivedMessages(second)) EXPECT_EQ(m.status & 0x0F, 1);
  // Cleared so that what is counted below arrived after the routing change.
  ClearReceivedMessages(instrument);
  ClearReceivedMessages(second);
  // Both tracks into the first node from now on.
  ASSERT_EQ(MusicTrackSetDestNode(s.Track(1), instrumentNode), noErr);
  Render(static_cast<int>(4.0 * 48000 / kCycle));
  const auto moved = ReceivedMessages(second);
  ASSERT_EQ(moved.size(), 1u);  // only the note-off of the note it was playing
  EXPECT_EQ(moved[0].status, 0x81);
  bool sawSecondTrack = false;
  for (const auto& m : ReceivedMessages(instrument)) sawSecondTrack |= (m.status & 0x0F) == 1;
  EXPECT_TRUE(sawSecondTrack);
  EXPECT_FALSE(Playing());
}

TEST_F(MusicPlayerTest, DisposingTheSequenceWhilePlayingStopsThePlayerSafely) {
  // On the heap, so that the test can destroy it while the player is still playing it.
  auto* s = new Sequence;
  TrackWriter t;
  t.Event(0, {0x90, 60, 100}).Event(40 * kPpq, {0x80, 60, 0});
  ASSERT_EQ(s->Load(Smf(0, kPpq, {t.End()})), noErr);
  Route(*s, instrumentNode);
  ASSERT_EQ(MusicPlayerSetSequence(player, *s), noErr);
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  Render(4);
  delete s;
  Render(4);
  EXPECT_FALSE(Playing());
  const auto got = ReceivedMessages(instrument);
  // The note's own end is at beat 40, 20 s in, far beyond these few cycles, so the second message
  // comes from the sequence going away.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].status, 0x80);  // silenced when the sequence went
  MusicSequence none = nullptr;
  EXPECT_EQ(MusicPlayerGetSequence(player, &none), kAudioToolboxErr_NoSequence);
  EXPECT_EQ(MusicPlayerStart(player), kAudioToolboxErr_NoSequence);
}

TEST_F(MusicPlayerTest, ReplacingTheInstrumentAndRoutingAgainPlaysIntoTheNewOne) {
  ASSERT_NO_FATAL_FAILURE(Load(ScatteredNotes(40)));
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  Render(40);
  // What the host does when the instrument changes: stop, replace the node, route, start.
  ASSERT_EQ(AUGraphStop(graph), noErr);
  ASSERT_EQ(AUGraphRemoveNode(graph, instrumentNode), noErr);
  // Overwrites the fixture's node and unit, so the routing and the recording read below are those
  // of the new instrument.
  AddInstrument(&instrumentNode, &instrument);
  ASSERT_EQ(AUGraphConnectNodeInput(graph, instrumentNode, 0, outputNode, 0), noErr);
  Route(sequence, instrumentNode);
  ASSERT_EQ(AUGraphStart(graph), noErr);
  renderedFrames = 0;
  Render(static_cast<int>(4.0 * 48000 / kCycle));
  const auto got = ReceivedMessages(instrument);
  EXPECT_FALSE(got.empty());
  // Counts ons minus offs for each channel and key. The 40 notes have distinct keys, so repeats
  // cannot cancel each other out.
  std::map<std::pair<int, int>, int> sounding;
  for (const auto& m : got) {
    if ((m.status & 0xF0) == 0x90) ++sounding[{m.status & 0x0F, m.data1}];
  }
  for (const auto& m : got) {
    if ((m.status & 0xF0) == 0x80) --sounding[{m.status & 0x0F, m.data1}];
  }
  // A count below zero is accepted: the new instrument may get the note-off of a note that began
  // in the old one.
  for (const auto& [key, count] : sounding) EXPECT_LE(count, 0) << "a note left sounding";
  EXPECT_FALSE(Playing());
}

class MusicPlayerAt44100Test : public MusicPlayerTest {
 protected:
  MusicPlayerAt44100Test() : MusicPlayerTest(44100.0) {}
};

TEST_F(MusicPlayerAt44100Test, FollowsTheDeviceRate) {
  // At 44.1 kHz a tick is 45.9375 frames, so due times mostly fall between frames. The first note,
  // at tick 5, is due about 229.7 frames in, against 250 at 48 kHz.
  ASSERT_NO_FATAL_FAILURE(Load(ScatteredNotes(30)));
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  const int64_t start = Render(1);
  Render(static_cast<int>(2.0 * 44100 / kCycle));
  ExpectArrivals(ReceivedMessages(instrument), ExpectedMessages(sequence),
                 [&](double t) { return DueFrame(start, t); });
}

}  // namespace
