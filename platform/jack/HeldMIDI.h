// MIDI that reached a MIDI input port of the early start before anyone took the port over: the
// events are kept (the last 1,024 of them, each up to 32 bytes, and only those of the last ten
// seconds count: a start slowed down by a loaded machine still plays its first notes, one stuck
// for longer does not play stale ones) and played once, in their order, by whoever takes the port. Past the bound the
// oldest are dropped first, so that a note-off is never kept without the note-on before it
// being dropped too; a longer event (a system exclusive message) is not kept. Process thread
// only: no allocation, no lock.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace tb::jack {

class HeldMIDI {
 public:
  static constexpr size_t kCapacity = 1024;
  static constexpr size_t kLargestEvent = 32;
  static constexpr unsigned kLongestSeconds = 10;
  using PlayFunction = void (*)(const jack_midi_data_t* data, size_t size, void* context);

  // Keeps the events of this cycle's port buffer; `cycleStart` is the cycle's first frame.
  void Hold(void* portBuffer, jack_nframes_t cycleStart);
  // Keeps one event that reached the port at `frame`.
  void Keep(jack_nframes_t frame, const jack_midi_data_t* data, size_t size);
  // Plays the events kept from before the cycle starting at frame `now` that are at most
  // `maxAge` frames older, oldest first, and forgets all of them (those of the cycle at `now`
  // are left to whoever reads that cycle's buffer).
  void Play(jack_nframes_t now, jack_nframes_t maxAge, PlayFunction play, void* context);
  // Events not kept or not played: past the bound, too long, or too old.
  uint64_t Dropped() const { return mDropped; }
  bool Empty() const { return mCount == 0; }

 private:
  struct Event {
    jack_nframes_t frame;
    uint8_t size;
    jack_midi_data_t data[kLargestEvent];
  };

  std::array<Event, kCapacity> mEvents{};
  size_t mFirst = 0;
  size_t mCount = 0;
  uint64_t mDropped = 0;
};

}  // namespace tb::jack
