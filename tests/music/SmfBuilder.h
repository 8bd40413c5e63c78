// Writes standard MIDI files byte by byte, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace musictest {

using Bytes = std::vector<uint8_t>;

// Writes a MIDI variable-length quantity: seven bits a byte, highest group first, with the top bit
// set on all but the last. The groups are collected lowest first and then written backwards, so
// 480 gives 0x60 and 0x03 and goes out as 83 60. The do loop makes zero one byte, and five groups
// are enough for 32 bits.
inline void PutVlq(Bytes& out, uint32_t value) {
  uint8_t groups[5];
  int count = 0;
  do {
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (count-- > 0) out.push_back(static_cast<uint8_t>(groups[count] | (count > 0 ? 0x80 : 0)));
}

// Writes the low bytes of value, most significant first, so 96 in two bytes is 00 60. Higher bits
// are dropped silently, and bytes must not exceed four, or the shift would be wider than the
// value.
inline void PutBe(Bytes& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One track's events, written with explicit delta times; raw bytes may follow a delta to
// build running status or damage.
class TrackWriter {
 public:
  TrackWriter& Delta(uint32_t ticks) {
    PutVlq(mBytes, ticks);
    return *this;
  }
  // Appends without any check, which lets a test leave out a status byte or write nonsense after
  // the end of track.
  TrackWriter& Raw(std::initializer_list<uint8_t> bytes) {
    mBytes.insert(mBytes.end(), bytes);
    return *this;
  }
  TrackWriter& Event(uint32_t delta, std::initializer_list<uint8_t> bytes) { return Delta(delta).Raw(bytes); }
  TrackWriter& Meta(uint32_t delta, uint8_t type, const Bytes& data) {
    Delta(delta).Raw({0xFF, type});
    PutVlq(mBytes, static_cast<uint32_t>(data.size()));
    mBytes.insert(mBytes.end(), data.begin(), data.end());
    return *this;
  }
  // The tempo is three bytes, highest first: 500000 becomes 07 A1 20. Anything above 24 bits is
  // cut off.
  TrackWriter& Tempo(uint32_t delta, uint32_t microsecondsPerQuarter) {
    return Meta(delta, 0x51,
                Bytes{static_cast<uint8_t>(microsecondsPerQuarter >> 16),
                      static_cast<uint8_t>(microsecondsPerQuarter >> 8), static_cast<uint8_t>(microsecondsPerQuarter)});
  }
  // The length counts data alone, not the kind byte, so a closing F7 has to be part of data.
  TrackWriter& Sysex(uint32_t delta, uint8_t kind, const Bytes& data) {
    Delta(delta).Raw({kind});
    PutVlq(mBytes, static_cast<uint32_t>(data.size()));
    mBytes.insert(mBytes.end(), data.begin(), data.end());
    return *this;
  }
  // Not added automatically; a track without this call has no end-of-track event.
  TrackWriter& End(uint32_t delta = 0) { return Event(delta, {0xFF, 0x2F, 0x00}); }
  const Bytes& bytes() const { return mBytes; }

 private:
  Bytes mBytes;
};

// Tag must have at least four characters. The length counts the body only, not the eight bytes of
// tag and length.
inline Bytes Chunk(const char* tag, const Bytes& body) {
  Bytes out(tag, tag + 4);
  PutBe(out, static_cast<uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The track count is taken as given, so a test can declare more tracks than it writes.
inline Bytes Header(uint16_t format, uint16_t tracks, uint16_t division) {
  Bytes body;
  PutBe(body, format, 2);
  PutBe(body, tracks, 2);
  PutBe(body, division, 2);
  return Chunk("MThd", body);
}

inline Bytes Smf(uint16_t format, uint16_t division, const std::vector<TrackWriter>& tracks) {
  Bytes out = Header(format, static_cast<uint16_t>(tracks.size()), division);
  for (const auto& track : tracks) {
    Bytes chunk = Chunk("MTrk", track.bytes());
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

// A RIFF 'RMID' file holding the SMF in its 'data' chunk, after an unrelated chunk.
inline Bytes Rmid(const Bytes& smf) {
  auto le32 = [](Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // The form type RMID, followed directly by the tag of the first chunk.
  Bytes body{'R', 'M', 'I', 'D', 'I', 'N', 'F', 'O'};
  // The size says 3 although four bytes follow, as RIFF leaves the pad byte out of the count.
  le32(body, 3);
  body.insert(body.end(), {'a', 'b', 'c', 0});  // odd length, padded
  body.insert(body.end(), {'d', 'a', 't', 'a'});
  le32(body, static_cast<uint32_t>(smf.size()));
  body.insert(body.end(), smf.begin(), smf.end());
  Bytes out{'R', 'I', 'F', 'F'};
  le32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace musictest
