// Where JACK transport stood at the start of the current cycle: taken by the process thread of
// our client each cycle, read from any thread (the render thread too: lock-free, no allocation).
#pragma once

#include <jack/transport.h>

#include <atomic>
#include <cstdint>

namespace tb::jack {

struct TransportView {
  bool rolling = false;
  uint32_t frame = 0;
  uint32_t frameRate = 0;
  bool hasBarBeat = false;  // a timebase master gives bar, beat and tempo
  int32_t bar = 0;          // from 1
  int32_t beat = 0;         // from 1
  int32_t tick = 0;
  double ticksPerBeat = 0;
  double beatsPerMinute = 0;
  float beatsPerBar = 0;
  float beatType = 0;
};

class TransportSnapshot {
 public:
  static TransportSnapshot& Instance();
  // Process thread.
  void Take(jack_client_t* client);
  // False until a cycle has taken one.
  bool Read(TransportView* view) const;
  // When the client goes: nothing more is known.
  void Forget();

 private:
  std::atomic<uint32_t> mSequence{0};  // odd while a write is under way
  std::atomic<bool> mKnown{false};
  // Each field atomic, so that a reader racing a writer reads torn values it then throws away.
  std::atomic<bool> mRolling{false}, mHasBarBeat{false};
  std::atomic<uint32_t> mFrame{0}, mFrameRate{0};
  std::atomic<int32_t> mBar{0}, mBeat{0}, mTick{0};
  std::atomic<double> mTicksPerBeat{0}, mBeatsPerMinute{0};
  std::atomic<float> mBeatsPerBar{0}, mBeatType{0};
};

}  // namespace tb::jack
