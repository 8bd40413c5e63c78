/*
 * Stores a track as a list of small event entries plus one shared payload buffer that holds their
 * records. The Add methods reserve space through Append and copy a record in; Data finds it again
 * by offset, so events can be sorted without moving the payload.
 */
#include "music/MusicTrackData.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// Rounds each record up to whole 8-byte words, so the next offset stays aligned: 13 bytes take 2
// words, or 16 bytes. The returned pointer holds only until the next Append, which may move the
// buffer.
uint8_t* TBMusicTrack::Append(MusicTimeStamp beat, MusicEventType type, size_t size) {
  Event event;
  event.beat = beat;
  event.endBeat = beat;
  event.type = type;
  event.offset = static_cast<uint32_t>(mPayloadBytes);
  event.size = static_cast<uint32_t>(size);
  const size_t words = (size + 7) / 8;
  mPayload.resize(mPayloadBytes / 8 + words, 0);
  mPayloadBytes += words * 8;
  events.push_back(event);
  return reinterpret_cast<uint8_t*>(mPayload.data()) + event.offset;
}

size_t TBMusicTrack::AddNote(MusicTimeStamp beat, const MIDINoteMessage& note) {
  std::memcpy(Append(beat, kMusicEventType_MIDINoteMessage, sizeof note), &note, sizeof note);
  return events.size() - 1;
}

// The index comes from AddNote and is valid only while events keeps its order, so notes must be
// ended before SortByTime.
void TBMusicTrack::EndNote(size_t index, MusicTimeStamp endBeat, UInt8 releaseVelocity) {
  Event& event = events[index];
  event.endBeat = endBeat;
  MIDINoteMessage note;
  uint8_t* data = reinterpret_cast<uint8_t*>(mPayload.data()) + event.offset;
  std::memcpy(&note, data, sizeof note);
  note.duration = static_cast<Float32>(endBeat - event.beat);
  note.releaseVelocity = releaseVelocity;
  std::memcpy(data, &note, sizeof note);
}

void TBMusicTrack::AddChannel(MusicTimeStamp beat, const MIDIChannelMessage& message) {
  std::memcpy(Append(beat, kMusicEventType_MIDIChannelMessage, sizeof message), &message, sizeof message);
}

void TBMusicTrack::AddTempo(MusicTimeStamp beat, Float64 bpm) {
  const ExtendedTempoEvent tempo{bpm};
  std::memcpy(Append(beat, kMusicEventType_ExtendedTempo, sizeof tempo), &tempo, sizeof tempo);
}

void TBMusicTrack::AddMeta(MusicTimeStamp beat, UInt8 metaType, const UInt8* data, UInt32 length) {
  const size_t header = offsetof(MIDIMetaEvent, data);
  uint8_t* out = Append(beat, kMusicEventType_Meta, std::max(header + length, sizeof(MIDIMetaEvent)));
  // Space is reserved for at least the whole struct, but the event reports only the header and the
  // real data.
  events.back().size = static_cast<uint32_t>(header + length);
  MIDIMetaEvent meta{};
  meta.metaEventType = metaType;
  meta.dataLength = length;
  std::memcpy(out, &meta, header);
  if (length > 0) std::memcpy(out + header, data, length);
}

void TBMusicTrack::AddRawData(MusicTimeStamp beat, UInt8 prefix, const UInt8* data, UInt32 length) {
  const size_t header = offsetof(MIDIRawData, data);
  // The stored length counts the prefix: 3 data bytes after a prefix give 4.
  const UInt32 total = length + (prefix != 0 ? 1 : 0);
  uint8_t* out = Append(beat, kMusicEventType_MIDIRawData, std::max(header + total, sizeof(MIDIRawData)));
  events.back().size = static_cast<uint32_t>(header + total);
  std::memcpy(out, &total, sizeof total);
  uint8_t* bytes = out + header;
  if (prefix != 0) *bytes++ = prefix;
  if (length > 0) std::memcpy(bytes, data, length);
}

void TBMusicTrack::Reserve(size_t eventCount, size_t payloadBytes) {
  events.reserve(eventCount);
  mPayload.reserve((payloadBytes + 7) / 8);
}

void TBMusicTrack::SortByTime() {
  // Stable, so events on the same beat keep the order they were added in.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.beat < b.beat; });
}

const void* TBMusicTrack::Data(const Event& event) const {
  return reinterpret_cast<const uint8_t*>(mPayload.data()) + event.offset;
}

MusicTimeStamp TBMusicTrack::EndBeat() const {
  MusicTimeStamp end = 0;
  // Looks at every event, since a long early note can end after the last one starts.
  for (const Event& event : events) end = std::max(end, event.endBeat);
  return end;
}
