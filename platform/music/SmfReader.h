// Reads the bytes of a standard MIDI file (or a RIFF RMID file holding one) into tracks of
// timed events. Every read is bounds-checked; a damaged file is refused with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tb::music {

enum class SmfError {
  None,
  NotMidi,                     // neither an MThd nor a RIFF RMID header
  TruncatedHeader,             // the header chunk is shorter than 6 bytes or cut off
  BadChunkLength,              // a chunk claims more bytes than the file holds
  BadFormat,                   // format other than 0, 1 or 2
  BadDivision,                 // zero ticks per quarter note or per frame
  VlqTooLong,                  // a variable-length quantity of more than 4 bytes
  RunningStatusWithoutStatus,  // a data byte where no status is in effect
  MissingDataByte,             // an event cut off, or a status byte where a data byte belongs
  BadStatus,                   // a system common or real-time status inside a track
  MissingTracks,               // fewer track chunks than the header announces
  TooLarge,                    // larger than any sensible MIDI file
};

const char* SmfErrorText(SmfError error);

struct SmfEvent {
  uint64_t tick = 0;
  uint8_t status = 0;  // 0x80-0xEF channel message, 0xFF meta, 0xF0 or 0xF7 system exclusive
  uint8_t data1 = 0;   // channel data, or the meta type
  uint8_t data2 = 0;
  uint32_t dataOffset = 0;  // meta and system exclusive payload, as an offset into the SMF bytes
  uint32_t dataLength = 0;
};

struct SmfTrack {
  std::vector<SmfEvent> events;  // in file order, ticks never decreasing
  uint64_t endTick = 0;          // the end-of-track event, or the last event when it is missing
};

struct SmfFile {
  uint16_t format = 0;
  uint16_t division = 0;         // raw header word: ticks per quarter, or SMPTE when the top bit is set
  const uint8_t* smf = nullptr;  // start of the SMF bytes (inside a RIFF wrapper, if any)
  std::vector<SmfTrack> tracks;

  bool IsSmpte() const { return (division & 0x8000) != 0; }
  // SMPTE division: frames per second (29 means 29.97 drop-frame) and ticks per frame.
  double SmpteTicksPerSecond() const;
  unsigned TicksPerQuarter() const { return division; }
};

// bytes must outlive the result: payload offsets refer to them.
SmfError ReadSmf(const uint8_t* bytes, size_t size, SmfFile& out);

}  // namespace tb::music
