/*
 * Parses the bytes in one forward pass and stops at the first damage. ReadSmf looks at the first
 * four bytes and goes to ReadMidi directly or through ReadRmid, which finds the wrapped data
 * chunk. ReadMidi checks the header and hands each track chunk to ReadTrack with its own cursor,
 * so an event cannot read into the next chunk. Payloads are kept as offsets into the input, not as
 * copies. After an error the output can hold tracks read so far, so use it only when the result is
 * None.
 */
#include "music/SmfReader.h"

#include <algorithm>
#include <cstring>

namespace tb::music {
namespace {

// Larger than any real MIDI file; refusing it early keeps a hostile size from exhausting memory
// (a loaded event takes about twenty times the bytes it had in the file).
constexpr size_t kMaxFileSize = size_t{64} << 20;

// A bounds-checked cursor over [pos, end). Every read reports failure instead of overrunning.
class Cursor {
 public:
  Cursor(const uint8_t* begin, size_t size) : mPos(begin), mEnd(begin + size) {}
  size_t Remaining() const { return static_cast<size_t>(mEnd - mPos); }
  bool AtEnd() const { return mPos >= mEnd; }
  const uint8_t* Position() const { return mPos; }

  // A failed read changes neither out nor the position; the fixed-size reads, Tag and Skip below
  // keep to the same rule.
  bool Byte(uint8_t& out) {
    if (mPos >= mEnd) return false;
    out = *mPos++;
    return true;
  }
  bool Peek(uint8_t& out) const {
    if (mPos >= mEnd) return false;
    out = *mPos;
    return true;
  }
  bool Be16(uint16_t& out) {
    if (Remaining() < 2) return false;
    out = static_cast<uint16_t>((mPos[0] << 8) | mPos[1]);
    mPos += 2;
    return true;
  }
  bool Be32(uint32_t& out) {
    if (Remaining() < 4) return false;
    out = (uint32_t{mPos[0]} << 24) | (uint32_t{mPos[1]} << 16) | (uint32_t{mPos[2]} << 8) | mPos[3];
    mPos += 4;
    return true;
  }
  // RIFF lengths are little-endian: 04 01 00 00 is 260.
  bool Le32(uint32_t& out) {
    if (Remaining() < 4) return false;
    out = (uint32_t{mPos[3]} << 24) | (uint32_t{mPos[2]} << 16) | (uint32_t{mPos[1]} << 8) | mPos[0];
    mPos += 4;
    return true;
  }
  // The array type admits a four-character literal with its terminator, and four characters are
  // compared. After a mismatch the caller must skip the tag itself.
  bool Tag(const char (&tag)[5]) {
    if (Remaining() < 4 || std::memcmp(mPos, tag, 4) != 0) return false;
    mPos += 4;
    return true;
  }
  bool Skip(size_t count) {
    if (Remaining() < count) return false;
    mPos += count;
    return true;
  }
  // A variable-length quantity: at most 4 bytes, 28 bits.
  SmfError Vlq(uint32_t& out) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t byte;
      if (!Byte(byte)) return SmfError::MissingDataByte;
      // Each byte adds seven bits, high ones first, and a set top bit means more follow: 83 60 is
      // 3 * 128 + 96 = 480.
      value = (value << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) {
        out = value;
        return SmfError::None;
      }
    }
    return SmfError::VlqTooLong;
  }

 private:
  const uint8_t* mPos;
  const uint8_t* mEnd;
};

// Program change and channel pressure carry one data byte. The default is right only for channel
// statuses, which is how ReadTrack calls it.
int ChannelDataBytes(uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    default:
      return 2;
  }
}

// The cursor is taken by value, so the caller's position does not depend on where the parsing
// stops.
SmfError ReadTrack(Cursor chunk, const uint8_t* smfStart, SmfTrack& track) {
  // Deltas of up to 28 bits add up over the track, so the sum has 64 bits.
  uint64_t tick = 0;
  uint8_t runningStatus = 0;
  // A track holds at most one event per two bytes; reserving bounds the growth without
  // trusting anything the file says.
  track.events.reserve(chunk.Remaining() / 4);
  while (!chunk.AtEnd()) {
    uint32_t delta;
    if (SmfError e = chunk.Vlq(delta); e != SmfError::None) return e;
    tick += delta;
    uint8_t first;
    // The byte is looked at before it is consumed, because under running status it is already the
    // first data byte. In 90 3C 40 00 3E 40 the second event, after its delta 00, starts at 3E and
    // reuses 90.
    if (!chunk.Peek(first)) return SmfError::MissingDataByte;
    SmfEvent event;
    event.tick = tick;
    if (first < 0x80) {
      if (runningStatus == 0) return SmfError::RunningStatusWithoutStatus;
      event.status = runningStatus;
    } else {
      chunk.Skip(1);
      event.status = first;
    }
    if (event.status < 0xF0) {
      // Only channel messages set the running status. Meta and system exclusive events leave it
      // alone, so a channel event after one may still omit its status.
      runningStatus = event.status;
      uint8_t data[2] = {0, 0};
      for (int i = 0; i < ChannelDataBytes(event.status); ++i) {
        // Data bytes stay below 0x80, so the loader's channel * 128 + key is at most 2047 and fits
        // its tables.
        if (!chunk.Byte(data[i]) || data[i] >= 0x80) return SmfError::MissingDataByte;
      }
      event.data1 = data[0];
      event.data2 = data[1];
      track.events.push_back(event);
      continue;
    }
    if (event.status == 0xFF) {
      if (!chunk.Byte(event.data1)) return SmfError::MissingDataByte;
    } else if (event.status != 0xF0 && event.status != 0xF7) {
      return SmfError::BadStatus;
    }
    uint32_t length = 0;
    if (SmfError e = chunk.Vlq(length); e != SmfError::None) return e;
    // Checked before the offset is stored, so a stored payload lies wholly inside its chunk.
    if (length > chunk.Remaining()) return SmfError::MissingDataByte;
    // Counted from the start of the SMF, not of the chunk, since readers add it to SmfFile::smf.
    // The size limit in ReadSmf makes it fit 32 bits.
    event.dataOffset = static_cast<uint32_t>(chunk.Position() - smfStart);
    event.dataLength = length;
    chunk.Skip(length);
    // The end-of-track event is not stored; its tick survives as endTick, which can lie after the
    // last event.
    if (event.status == 0xFF && event.data1 == 0x2F) {
      track.endTick = tick;
      return SmfError::None;  // bytes after the end of the track are not part of it
    }
    track.events.push_back(event);
  }
  track.endTick = tick;
  return SmfError::None;
}

SmfError ReadMidi(const uint8_t* bytes, size_t size, SmfFile& out) {
  Cursor file(bytes, size);
  if (size < 4 || std::memcmp(bytes, "MThd", 4) != 0) return SmfError::NotMidi;
  file.Skip(4);
  uint32_t headerLength = 0;
  uint16_t format = 0, trackCount = 0, division = 0;
  if (!file.Be32(headerLength) || headerLength < 6) return SmfError::TruncatedHeader;
  if (headerLength > file.Remaining()) return SmfError::TruncatedHeader;
  // A longer header is allowed: its own cursor reads the first six bytes and the file cursor steps
  // over the rest. The three reads cannot fail, as the length was checked above.
  Cursor header(file.Position(), headerLength);
  file.Skip(headerLength);
  header.Be16(format);
  header.Be16(trackCount);
  header.Be16(division);
  if (format > 2) return SmfError::BadFormat;
  // The high byte is the negated frame rate and the low byte the ticks per frame: E7 28 means 25
  // frames of 40 ticks.
  if ((division & 0x8000) != 0) {
    const int framesPerSecond = -static_cast<int8_t>(division >> 8);
    if ((division & 0xFF) == 0 || framesPerSecond <= 0) return SmfError::BadDivision;
  } else if (division == 0) {
    return SmfError::BadDivision;
  }
  out.format = format;
  out.division = division;
  out.smf = bytes;
  out.tracks.clear();
  // Format 0 yields at most one track, whatever count the header gives.
  const size_t wanted = format == 0 ? (trackCount > 0 ? 1 : 0) : trackCount;
  // A chunk needs at least 8 bytes, so with 100 bytes left at most 12 are reserved even if the
  // header claims 65535.
  out.tracks.reserve(std::min(wanted, file.Remaining() / 8));  // the count is the file's word
  while (out.tracks.size() < wanted) {
    // Nothing left means tracks are missing; one to seven bytes are a chunk header cut short.
    if (file.Remaining() < 8) return file.AtEnd() ? SmfError::MissingTracks : SmfError::BadChunkLength;
    const bool isTrack = file.Tag("MTrk");
    if (!isTrack) file.Skip(4);
    uint32_t length = 0;
    file.Be32(length);
    if (length > file.Remaining()) return SmfError::BadChunkLength;
    Cursor chunk(file.Position(), length);
    // The next chunk is found by the declared length, even if the track ended earlier inside this
    // one.
    file.Skip(length);
    if (!isTrack) continue;  // unknown chunks are skipped
    SmfTrack track;
    if (SmfError e = ReadTrack(chunk, bytes, track); e != SmfError::None) return e;
    out.tracks.push_back(std::move(track));
  }
  return SmfError::None;
}

// RIFF 'RMID': little-endian chunks, the SMF in the 'data' chunk.
SmfError ReadRmid(const uint8_t* bytes, size_t size, SmfFile& out) {
  Cursor file(bytes, size);
  uint32_t riffLength = 0;
  file.Skip(4);
  if (!file.Le32(riffLength) || !file.Tag("RMID")) return SmfError::NotMidi;
  // The RIFF length includes the four bytes of the RMID tag just read. Testing for less than 4
  // first keeps the subtraction from wrapping around.
  if (riffLength < 4 || riffLength - 4 > file.Remaining()) return SmfError::BadChunkLength;
  Cursor body(file.Position(), riffLength - 4);
  while (body.Remaining() >= 8) {
    const bool isData = body.Tag("data");
    if (!isData) body.Skip(4);
    uint32_t length = 0;
    body.Le32(length);
    if (length > body.Remaining()) return SmfError::BadChunkLength;
    // The first data chunk decides the result. Its start becomes SmfFile::smf, so offsets count
    // from there and not from the RIFF header.
    if (isData) return ReadMidi(body.Position(), length, out);
    body.Skip(length);
    body.Skip(length & 1);  // chunks are padded to an even length
  }
  return SmfError::NotMidi;
}

}  // namespace

const char* SmfErrorText(SmfError error) {
  switch (error) {
    case SmfError::None:
      return "no error";
    case SmfError::NotMidi:
      return "not a standard MIDI file";
    case SmfError::TruncatedHeader:
      return "the header is cut off";
    case SmfError::BadChunkLength:
      return "a chunk is longer than the file";
    case SmfError::BadFormat:
      return "unknown file format";
    case SmfError::BadDivision:
      return "invalid time division";
    case SmfError::VlqTooLong:
      return "a variable-length number is longer than 4 bytes";
    case SmfError::RunningStatusWithoutStatus:
      return "running status with no status";
    case SmfError::MissingDataByte:
      return "an event is cut off";
    case SmfError::BadStatus:
      return "a status byte that has no place in a file";
    case SmfError::MissingTracks:
      return "tracks are missing";
    case SmfError::TooLarge:
      return "the file is too large";
  }
  return "damaged file";
}

// Meaningful only when IsSmpte() is true. A division of E3 28 is 29 frames of 40 ticks, about
// 1198.8 ticks per second.
double SmfFile::SmpteTicksPerSecond() const {
  const int framesPerSecond = -static_cast<int8_t>(division >> 8);
  const double fps = framesPerSecond == 29 ? 30000.0 / 1001.0 : framesPerSecond;
  return fps * (division & 0xFF);
}

SmfError ReadSmf(const uint8_t* bytes, size_t size, SmfFile& out) {
  if (size > kMaxFileSize) return SmfError::TooLarge;
  // The tag comparisons need four bytes. Empty input counts as not MIDI, and one to three bytes as
  // a cut header.
  if (bytes == nullptr || size < 4) return size == 0 ? SmfError::NotMidi : SmfError::TruncatedHeader;
  if (std::memcmp(bytes, "RIFF", 4) == 0) return ReadRmid(bytes, size, out);
  return ReadMidi(bytes, size, out);
}

}  // namespace tb::music
