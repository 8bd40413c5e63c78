/*
 * Owns a sequence's tracks and keeps three things in step with them: the handle registry, the
 * tempo map and the players. Loading builds new tracks aside, swaps them in, derives the tempo map
 * from the tempo track and only then tells the players.
 */
#include "music/MusicSequenceData.h"

#include <algorithm>

#include "music/MusicPlayerEngine.h"
#include "music/MusicRegistry.h"
#include "music/SequenceLoader.h"

TBMusicSequence::TBMusicSequence() : tempoTrack(std::make_unique<TBMusicTrack>(this)) {
  tb::music::Registry::Add(tempoTrack.get(), tb::music::HandleKind::Track);
}

TBMusicSequence::~TBMusicSequence() {
  // Players let go first, so that no schedule prepared from this sequence outlives it unnoticed.
  const std::vector<TBMusicPlayer*> holders = players;
  // SequenceGone makes the player remove itself from players, so the loop has to run over a copy.
  for (TBMusicPlayer* player : holders) player->SequenceGone(this);
  for (const auto& track : tracks) tb::music::Registry::Remove(track.get());
  tb::music::Registry::Remove(tempoTrack.get());
}

OSStatus TBMusicSequence::LoadSmf(const uint8_t* bytes, size_t size) {
  std::vector<std::unique_ptr<TBMusicTrack>> newTracks;
  auto newTempo = std::make_unique<TBMusicTrack>(this);
  if (OSStatus status = tb::music::LoadSequenceTracks(bytes, size, this, newTracks, *newTempo); status != noErr) {
    return status;
  }
  // The old handles leave the registry before the assignments below free their tracks.
  for (const auto& track : tracks) tb::music::Registry::Remove(track.get());
  tb::music::Registry::Remove(tempoTrack.get());
  tracks = std::move(newTracks);
  tempoTrack = std::move(newTempo);
  for (const auto& track : tracks) tb::music::Registry::Add(track.get(), tb::music::HandleKind::Track);
  tb::music::Registry::Add(tempoTrack.get(), tb::music::HandleKind::Track);
  // Must precede Changed: a playing player rebuilds its schedule inside that call and converts
  // beats with this map.
  RebuildTempoMap();
  Changed();
  return noErr;
}

void TBMusicSequence::RebuildTempoMap() {
  std::vector<std::pair<double, double>> changes;
  for (const auto& event : tempoTrack->events) {
    if (event.type != kMusicEventType_ExtendedTempo) continue;
    changes.emplace_back(event.beat, static_cast<const ExtendedTempoEvent*>(tempoTrack->Data(event))->bpm);
  }
  tempo.Set(std::move(changes));
}

void TBMusicSequence::Changed() {
  for (TBMusicPlayer* player : players) player->SequenceChanged();
}

MusicTimeStamp TBMusicSequence::EndBeat() const {
  MusicTimeStamp end = 0;
  for (const auto& track : tracks) end = std::max(end, track->EndBeat());
  return end;
}
