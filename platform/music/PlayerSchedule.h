// What a player plays: every note-on, note-off and channel message of a sequence's routed
// tracks (program changes only while the sequence plays them), in seconds, sorted by time, with the units they go to.
// Prepared on the main thread, read on the render thread; only the sounding-note counts change there.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "toolbox/MusicPlayer.h"

namespace tb::music {

struct ScheduledMessage {
  double seconds;
  uint32_t unit;  // index into PlayerSchedule::units
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
};

struct PlayerSchedule {
  // Tracks without a destination node play into the graph's first music device.
  static std::unique_ptr<PlayerSchedule> Build(const TBMusicSequence& sequence);

  // The rate the sequence's graph renders at: its output unit's, else its first music device's.
  static double GraphSampleRate(const TBMusicSequence& sequence);

  // First message at or after seconds.
  size_t IndexAt(double seconds) const;

  std::vector<ScheduledMessage> messages;
  std::vector<AudioUnit> units;
  double sampleRate = 44100.0;
  uint64_t generation = 0;
  // Render thread only: notes the player started and has not ended, per unit, channel and key.
  std::vector<uint8_t> sounding;
};

}  // namespace tb::music
