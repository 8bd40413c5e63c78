// A track of a sequence: timed events (in beats) whose data has the layout of the public event
// records, and the graph node its messages play into.
#pragma once

#include <cstdint>
#include <vector>

#include "toolbox/MusicPlayer.h"

struct TBMusicTrack {
  struct Event {
    MusicTimeStamp beat = 0;
    MusicTimeStamp endBeat = 0;  // notes: the exact end, which the Float32 duration rounds
    MusicEventType type = kMusicEventType_NULL;
    uint32_t offset = 0;  // into the payload, in bytes
    uint32_t size = 0;
  };

  explicit TBMusicTrack(TBMusicSequence* owner) : sequence(owner) {}

  size_t AddNote(MusicTimeStamp beat, const MIDINoteMessage& note);
  void EndNote(size_t index, MusicTimeStamp endBeat, UInt8 releaseVelocity);
  void AddChannel(MusicTimeStamp beat, const MIDIChannelMessage& message);
  void AddTempo(MusicTimeStamp beat, Float64 bpm);
  void AddMeta(MusicTimeStamp beat, UInt8 metaType, const UInt8* data, UInt32 length);
  // prefix (0 for none) is one status byte written before data, as F0 for system exclusive.
  void AddRawData(MusicTimeStamp beat, UInt8 prefix, const UInt8* data, UInt32 length);
  void Reserve(size_t eventCount, size_t payloadBytes);
  void SortByTime();
  const void* Data(const Event& event) const;
  MusicTimeStamp EndBeat() const;

  TBMusicSequence* sequence;
  std::vector<Event> events;
  AUNode destNode = 0;
  bool hasDestNode = false;

 private:
  uint8_t* Append(MusicTimeStamp beat, MusicEventType type, size_t size);
  std::vector<uint64_t> mPayload;  // 8-byte words keep every record aligned
  size_t mPayloadBytes = 0;
};
