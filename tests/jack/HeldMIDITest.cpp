// What the early MIDI input holds until its owner plays it: everything in its order, the
// newest 1,024 events past the bound, nothing older than the bound's age, no event too long
// to keep, and nothing of the cycle the owner reads itself.
#include "jack/HeldMIDI.h"

#include <gtest/gtest.h>

#include <vector>

using tb::jack::HeldMIDI;

namespace {

using Bytes = std::vector<jack_midi_data_t>;

struct Played {
  std::vector<Bytes> events;
  static void Add(const jack_midi_data_t* data, size_t size, void* self) {
    static_cast<Played*>(self)->events.emplace_back(data, data + size);
  }
};

Bytes NoteOn(int key) { return {0x90, static_cast<jack_midi_data_t>(key), 100}; }

std::vector<Bytes> PlayAt(HeldMIDI& held, jack_nframes_t now, jack_nframes_t maxAge = 48000) {
  Played played;
  held.Play(now, maxAge, &Played::Add, &played);
  return played.events;
}

}  // namespace

TEST(HeldMIDITest, PlaysWhatCameInItsOrderOnce) {
  HeldMIDI held;
  const std::vector<Bytes> sent = {NoteOn(60), {0xB0, 64, 127}, NoteOn(64), {0x80, 60, 0}, {0xF8}};
  jack_nframes_t frame = 1000;
  for (const Bytes& e : sent) held.Keep(frame += 7, e.data(), e.size());
  EXPECT_EQ(PlayAt(held, 2000), sent);
  EXPECT_TRUE(held.Empty());
  EXPECT_TRUE(PlayAt(held, 3000).empty());
  EXPECT_EQ(held.Dropped(), 0u);
}

TEST(HeldMIDITest, PastTheBoundTheOldestGoFirst) {
  struct Case {
    const char* what;
    size_t sent;
    size_t played;
  };
  for (const Case& c : {Case{"all kept", HeldMIDI::kCapacity, HeldMIDI::kCapacity},
                        Case{"one past the bound", HeldMIDI::kCapacity + 1, HeldMIDI::kCapacity},
                        Case{"three times the bound", 3 * HeldMIDI::kCapacity, HeldMIDI::kCapacity}}) {
    HeldMIDI held;
    for (size_t i = 0; i < c.sent; ++i)
      held.Keep(static_cast<jack_nframes_t>(i), NoteOn(static_cast<int>(i % 128)).data(), 3);
    const std::vector<Bytes> played = PlayAt(held, static_cast<jack_nframes_t>(c.sent) + 1, 1u << 30);
    ASSERT_EQ(played.size(), c.played) << c.what;
    // The newest are kept: the last one sent is the last one played.
    EXPECT_EQ(played.back(), NoteOn(static_cast<int>((c.sent - 1) % 128))) << c.what;
    EXPECT_EQ(played.front(), NoteOn(static_cast<int>((c.sent - c.played) % 128))) << c.what;
    EXPECT_EQ(held.Dropped(), c.sent - c.played) << c.what;
  }
}

TEST(HeldMIDITest, TooOldTooLongAndThisCyclesEventsAreNotPlayed) {
  HeldMIDI held;
  const Bytes sysex(HeldMIDI::kLargestEvent + 1, 0x7F);
  held.Keep(100, NoteOn(1).data(), 3);           // more than a second before `now`
  held.Keep(50000, sysex.data(), sysex.size());  // too long to keep
  held.Keep(50000, NoteOn(2).data(), 3);         // within the second
  held.Keep(96000, NoteOn(3).data(), 3);         // of the cycle starting at `now`: read from its buffer
  held.Keep(96010, NoteOn(4).data(), 3);
  EXPECT_EQ(PlayAt(held, 96000, 48000), std::vector<Bytes>{NoteOn(2)});
  EXPECT_EQ(held.Dropped(), 2u);
}

TEST(HeldMIDITest, TheFrameClockWrapping) {
  HeldMIDI held;
  held.Keep(0xFFFFFF00u, NoteOn(5).data(), 3);
  EXPECT_EQ(PlayAt(held, 0x00000100u), std::vector<Bytes>{NoteOn(5)});
}
