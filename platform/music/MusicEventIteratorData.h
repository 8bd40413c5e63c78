// An iterator over one track's events, in time order.
#pragma once

#include <cstddef>

struct TBMusicTrack;

struct TBMusicEventIterator {
  explicit TBMusicEventIterator(TBMusicTrack* iterated) : track(iterated) {}
  TBMusicTrack* track;
  size_t index = 0;
};
