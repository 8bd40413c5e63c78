/*
 * Holds the tempo as segments that store their start in both beats and seconds, so each conversion
 * is a binary search and one linear step. Set rebuilds the list and leaves a segment at beat 0,
 * which the lookups need.
 */
#include "music/TempoMap.h"

#include <algorithm>
#include <cmath>

namespace tb::music {

// Changes (0, 60) and (4, 120) give segments at 0 s and 4 s, so beat 6 is 4 + 2 * 0.5 = 5 s.
void TempoMap::Set(std::vector<std::pair<double, double>> changes) {
  std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  mSegments.assign(1, Segment{0.0, 0.0, 60.0 / kDefaultBpm});
  for (const auto& [beat, bpm] : changes) {
    // Written as a negation so that NaN is refused too.
    if (!(bpm > 0.0) || !std::isfinite(bpm) || !std::isfinite(beat)) continue;
    const double at = std::max(beat, 0.0);
    Segment& last = mSegments.back();
    if (at <= last.beat) {
      last.secondsPerBeat = 60.0 / bpm;  // a later change at the same beat wins
      continue;
    }
    const double seconds = last.seconds + (at - last.beat) * last.secondsPerBeat;
    mSegments.push_back(Segment{at, seconds, 60.0 / bpm});
  }
}

double TempoMap::SecondsForBeats(double beats) const {
  // A beat exactly on a change uses the new tempo; beats below 0 extend the first segment
  // backwards.
  auto it = std::upper_bound(mSegments.begin(), mSegments.end(), beats,
                             [](double b, const Segment& s) { return b < s.beat; });
  const Segment& s = it == mSegments.begin() ? mSegments.front() : *(it - 1);
  return s.seconds + (beats - s.beat) * s.secondsPerBeat;
}

double TempoMap::BeatsForSeconds(double seconds) const {
  auto it = std::upper_bound(mSegments.begin(), mSegments.end(), seconds,
                             [](double t, const Segment& s) { return t < s.seconds; });
  const Segment& s = it == mSegments.begin() ? mSegments.front() : *(it - 1);
  return s.beat + (seconds - s.seconds) / s.secondsPerBeat;
}

}  // namespace tb::music
