/*
 * A ring of MIDI events stamped with absolute frames: Hold passes each cycle's port events to
 * Keep, and Play empties the ring, judging age by the stamps.
 */
#include "jack/HeldMIDI.h"

#include <algorithm>

namespace tb::jack {

void HeldMIDI::Hold(void* portBuffer, jack_nframes_t cycleStart) {
  const uint32_t count = jack_midi_get_event_count(portBuffer);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, portBuffer, i) == 0) Keep(cycleStart + event.time, event.buffer, event.size);
  }
}

void HeldMIDI::Keep(jack_nframes_t frame, const jack_midi_data_t* data, size_t size) {
  if (size == 0 || size > kLargestEvent) {
    ++mDropped;
    return;
  }
  // With mFirst at 5 in a full ring, mFirst becomes 6 and mCount 1023, so the write index below is
  // (6 + 1023) % 1024 = 5, the slot just given up.
  if (mCount == kCapacity) {
    mFirst = (mFirst + 1) % kCapacity;
    --mCount;
    ++mDropped;
  }
  Event& event = mEvents[(mFirst + mCount) % kCapacity];
  event.frame = frame;
  event.size = static_cast<uint8_t>(size);
  std::copy_n(data, size, event.data);
  ++mCount;
}

void HeldMIDI::Play(jack_nframes_t now, jack_nframes_t maxAge, PlayFunction play, void* context) {
  for (; mCount > 0; --mCount, mFirst = (mFirst + 1) % kCapacity) {
    const Event& event = mEvents[mFirst];
    // For now = 5 and a frame of 4294967291 the unsigned difference is 10, so an event from just
    // before the wrap still gets its true age.
    const auto age = static_cast<int32_t>(now - event.frame);  // wraps like the frame clock
    if (age <= 0) continue;                                    // of the cycle at `now`
    if (static_cast<jack_nframes_t>(age) > maxAge) {
      ++mDropped;
      continue;
    }
    play(event.data, event.size, context);
  }
  mFirst = 0;
}

}  // namespace tb::jack
