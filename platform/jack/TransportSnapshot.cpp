/*
 * A sequence lock around one transport snapshot: the writer makes the counter odd, stores the
 * fields and makes it even again, and a reader keeps its copy only if the counter was even and did
 * not move meanwhile. The writer never waits for readers, but there may be only one writer at a
 * time.
 */
#include "jack/TransportSnapshot.h"

namespace tb::jack {

TransportSnapshot& TransportSnapshot::Instance() {
  static TransportSnapshot snapshot;
  return snapshot;
}

void TransportSnapshot::Take(jack_client_t* client) {
  jack_position_t position{};
  const jack_transport_state_t state = jack_transport_query(client, &position);
  constexpr auto relaxed = std::memory_order_relaxed;
  // From 4 to 5, say: odd until the last line makes it 6. The fence below keeps the field stores
  // from being seen before the odd count.
  mSequence.fetch_add(1, std::memory_order_acq_rel);
  std::atomic_thread_fence(std::memory_order_release);
  mRolling.store(state == JackTransportRolling, relaxed);
  mFrame.store(position.frame, relaxed);
  mFrameRate.store(position.frame_rate, relaxed);
  const bool bbt = (position.valid & JackPositionBBT) != 0;
  mHasBarBeat.store(bbt, relaxed);
  // The bar and beat fields mean something only when JACK sets the BBT bit, hence the zeros
  // otherwise.
  mBar.store(bbt ? position.bar : 0, relaxed);
  mBeat.store(bbt ? position.beat : 0, relaxed);
  mTick.store(bbt ? position.tick : 0, relaxed);
  mTicksPerBeat.store(bbt ? position.ticks_per_beat : 0, relaxed);
  mBeatsPerMinute.store(bbt ? position.beats_per_minute : 0, relaxed);
  mBeatsPerBar.store(bbt ? position.beats_per_bar : 0, relaxed);
  mBeatType.store(bbt ? position.beat_type : 0, relaxed);
  mKnown.store(true, relaxed);
  mSequence.fetch_add(1, std::memory_order_release);
}

bool TransportSnapshot::Read(TransportView* view) const {
  constexpr auto relaxed = std::memory_order_relaxed;
  // Bounded, so a real-time reader never spins for long; after 64 failed attempts it returns false
  // and leaves the view untouched.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const uint32_t before = mSequence.load(std::memory_order_acquire);
    if (before & 1u) continue;
    TransportView v;
    const bool known = mKnown.load(relaxed);
    v.rolling = mRolling.load(relaxed);
    v.frame = mFrame.load(relaxed);
    v.frameRate = mFrameRate.load(relaxed);
    v.hasBarBeat = mHasBarBeat.load(relaxed);
    v.bar = mBar.load(relaxed);
    v.beat = mBeat.load(relaxed);
    v.tick = mTick.load(relaxed);
    v.ticksPerBeat = mTicksPerBeat.load(relaxed);
    v.beatsPerMinute = mBeatsPerMinute.load(relaxed);
    v.beatsPerBar = mBeatsPerBar.load(relaxed);
    v.beatType = mBeatType.load(relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (mSequence.load(relaxed) != before) continue;
    if (!known) return false;
    *view = v;
    return true;
  }
  return false;
}

// The old values stay in place; Read returns false until the next Take.
void TransportSnapshot::Forget() { mKnown.store(false); }

}  // namespace tb::jack
