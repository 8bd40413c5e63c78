// A sequence: its tracks, the tempo track and tempo map, the graph its tracks play into,
// and the players that hold it (told when it changes or goes).
#pragma once

#include <memory>
#include <vector>

#include "music/MusicTrackData.h"
#include "music/TempoMap.h"

struct TBMusicSequence {
  TBMusicSequence();
  ~TBMusicSequence();

  // Replaces the tracks with those of the file; on failure the sequence is left as it was.
  OSStatus LoadSmf(const uint8_t* bytes, size_t size);
  void RebuildTempoMap();
  // Routing or content changed: players holding the sequence prepare a new schedule.
  void Changed();
  MusicTimeStamp EndBeat() const;

  std::vector<std::unique_ptr<TBMusicTrack>> tracks;
  std::unique_ptr<TBMusicTrack> tempoTrack;
  tb::music::TempoMap tempo;
  AUGraph graph = nullptr;
  bool playsProgramChanges = true;
  std::vector<TBMusicPlayer*> players;
};
