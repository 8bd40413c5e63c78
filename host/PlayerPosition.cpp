/*
 * Works out where playback stands in a sequence and writes it as a line of text. SequenceLength
 * walks the events of the tracks once to find the end; its result is handed to Read, which limits
 * the position to it and looks up the tempo at the player's beat. Text then formats the stored
 * values without asking the player again. Both walks go through ForEachEvent, whose visitor
 * returns false to stop early.
 */
#include "host/PlayerPosition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Calls visit(beat, type, data) for every event of track, in order.
template <typename Visit>
void ForEachEvent(MusicTrack track, Visit visit) {
  MusicEventIterator iterator = nullptr;
  if (NewMusicEventIterator(track, &iterator) != noErr) return;
  Boolean has = false;
  // Failures inside the loop break instead of returning, so the iterator is still disposed of
  // below.
  while (MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr && has) {
    MusicTimeStamp beat = 0;
    MusicEventType type = 0;
    const void* data = nullptr;
    UInt32 size = 0;
    if (MusicEventIteratorGetEventInfo(iterator, &beat, &type, &data, &size) != noErr) break;
    if (!visit(beat, type, data)) break;
    if (MusicEventIteratorNextEvent(iterator) != noErr) break;
  }
  DisposeMusicEventIterator(iterator);
}

std::string MinutesSeconds(double seconds, bool roundUp) {
  // A length rounds up so that a started second counts: 83.2 s shows as 1:24. The 0.001 keeps
  // conversion noise from adding one: 83.0004 s stays 1:23.
  const long whole = static_cast<long>(roundUp ? std::ceil(seconds - 0.001) : std::floor(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", std::max(0L, whole) / 60, std::max(0L, whole) % 60);
  return text;
}

}  // namespace

double PlayerPosition::SequenceLength(MusicSequence sequence) {
  MusicTimeStamp end = 0;
  UInt32 count = 0;
  if (sequence == nullptr || MusicSequenceGetTrackCount(sequence, &count) != noErr) return 0;
  for (UInt32 index = 0; index < count; ++index) {
    MusicTrack track = nullptr;
    if (MusicSequenceGetIndTrack(sequence, index, &track) != noErr) continue;
    ForEachEvent(track, [&end](MusicTimeStamp beat, MusicEventType type, const void* data) {
      // The latest end is kept, not the last event's: a note at beat 2 lasting 8 beats outlasts
      // one at beat 6 lasting 1.
      MusicTimeStamp last = beat;
      if (type == kMusicEventType_MIDINoteMessage) last += static_cast<const MIDINoteMessage*>(data)->duration;
      end = std::max(end, last);
      return true;
    });
  }
  Float64 seconds = 0;
  MusicSequenceGetSecondsForBeats(sequence, end, &seconds);
  return seconds;
}

PlayerPosition PlayerPosition::Read(MusicPlayer player, MusicSequence sequence, double lengthSeconds) {
  PlayerPosition position;
  position.lengthSeconds = lengthSeconds;
  MusicTimeStamp beat = 0;
  if (player != nullptr && MusicPlayerGetTime(player, &beat) == noErr && sequence != nullptr) {
    Float64 seconds = 0;
    if (MusicSequenceGetSecondsForBeats(sequence, beat, &seconds) == noErr)
      position.seconds = std::clamp(seconds, 0.0, lengthSeconds);
  }
  MusicTrack tempo = nullptr;
  if (sequence != nullptr && MusicSequenceGetTempoTrack(sequence, &tempo) == noErr) {
    ForEachEvent(tempo, [&](MusicTimeStamp at, MusicEventType type, const void* data) {
      // Events come in beat order, so the last tempo at or before the beat wins. With none there,
      // bpm keeps its default of 120.
      if (at > beat) return false;
      if (type == kMusicEventType_ExtendedTempo) position.bpm = static_cast<const ExtendedTempoEvent*>(data)->bpm;
      return true;
    });
  }
  return position;
}

std::string PlayerPosition::Text(bool playing) const {
  char tempo[32];
  // Rounded to tenths before the format is chosen, so 119.96 reads "120 BPM" and 92.34 reads "92.3
  // BPM".
  const double rounded = std::round(bpm * 10) / 10;
  if (rounded == std::round(rounded))
    std::snprintf(tempo, sizeof tempo, "%.0f BPM", rounded);
  else
    std::snprintf(tempo, sizeof tempo, "%.1f BPM", rounded);
  return std::string(playing ? "Playing " : "Stopped ") + MinutesSeconds(seconds, false) + " / " +
         MinutesSeconds(lengthSeconds, true) + ", " + tempo;
}
