// Beats to seconds and back, through a piecewise-constant tempo.
#pragma once

#include <vector>

namespace tb::music {

class TempoMap {
 public:
  static constexpr double kDefaultBpm = 120.0;

  // changes: (beat, bpm) in any order; a map with none, or none at beat 0, starts at 120 bpm.
  void Set(std::vector<std::pair<double, double>> changes);
  double SecondsForBeats(double beats) const;
  double BeatsForSeconds(double seconds) const;

 private:
  struct Segment {
    double beat;
    double seconds;
    double secondsPerBeat;
  };
  std::vector<Segment> mSegments{{0.0, 0.0, 60.0 / kDefaultBpm}};
};

}  // namespace tb::music
