/*
 * Converts parsed MIDI events into music tracks, turning ticks into beats and note-on and note-off
 * pairs into single notes. LoadSequenceTracks parses the bytes and runs LoadTrack over each track
 * chunk with one shared clock and one shared pairing. Tempo changes from the chunks gather in one
 * tempo track, which is sorted at the end. LoadTrack must leave the pairing empty, because the
 * indices in it belong to one track's events.
 */
#include "music/SequenceLoader.h"

#include "music/SmfReader.h"

namespace tb::music {
namespace {

constexpr double kSmpteBpm = 120.0;

// With 480 ticks per quarter, tick 720 is beat 1.5. With 25 frames of 40 ticks there are 1000
// ticks per second, so a tick is 0.002 beats and tick 1000 is beat 2, one second at 120 bpm.
// ReadSmf has refused divisions that would divide by zero here.
class TickClock {
 public:
  explicit TickClock(const SmfFile& file)
      : mBeatsPerTick(file.IsSmpte() ? (kSmpteBpm / 60.0) / file.SmpteTicksPerSecond() : 1.0 / file.TicksPerQuarter()) {
  }
  MusicTimeStamp Beat(uint64_t tick) const { return static_cast<double>(tick) * mBeatsPerTick; }

 private:
  double mBeatsPerTick;
};

// Notes waiting for their note-off, per channel and key, oldest first: singly linked lists
// through the track's event indices, reused from track to track.
class NotePairing {
 public:
  NotePairing() : mHead(16 * 128, -1), mTail(16 * 128, -1) {}

  void On(size_t key, size_t eventIndex) {
    if (mNext.size() <= eventIndex) mNext.resize(eventIndex + 1, -1);
    // The link array outlives a track, so a link left by an earlier one must be cleared.
    mNext[eventIndex] = -1;
    if (mTail[key] >= 0) {
      mNext[mTail[key]] = static_cast<int64_t>(eventIndex);
    } else {
      mHead[key] = static_cast<int64_t>(eventIndex);
      // A key is noted each time its list stops being empty, so it can appear twice; EndAll then
      // finds an empty list the second time.
      mTouched.push_back(key);
    }
    mTail[key] = static_cast<int64_t>(eventIndex);
  }
  // The oldest sounding note of the key, or -1.
  int64_t Off(size_t key) {
    // If events 3 and 7 start the same key, the first call returns 3, the second 7 and the third
    // -1.
    const int64_t index = mHead[key];
    if (index < 0) return -1;
    mHead[key] = mNext[index];
    if (mHead[key] < 0) mTail[key] = -1;
    return index;
  }
  template <typename F>
  void EndAll(F&& end) {
    for (size_t key : mTouched) {
      for (int64_t index = mHead[key]; index >= 0; index = mNext[index]) end(static_cast<size_t>(index));
      mHead[key] = mTail[key] = -1;
    }
    mTouched.clear();
  }

 private:
  std::vector<int64_t> mHead, mTail, mNext;
  std::vector<size_t> mTouched;
};

void LoadTrack(const SmfFile& file, const SmfTrack& in, const TickClock& clock, NotePairing& pairing, TBMusicTrack& out,
               TBMusicTrack& tempo) {
  // Notes and channel messages take 16 bytes of payload; meta and sysex their length more.
  out.Reserve(in.events.size(), in.events.size() * 16);
  for (const SmfEvent& e : in.events) {
    const MusicTimeStamp beat = clock.Beat(e.tick);
    const UInt8 kind = e.status & 0xF0;
    const UInt8 channel = e.status & 0x0F;
    const size_t key = size_t{channel} * 128 + e.data1;
    // A note-on with velocity 0 is a note-off by MIDI convention, so it falls to the next branch
    // and ends its note with release velocity 0.
    if (kind == 0x90 && e.data2 > 0) {
      MIDINoteMessage note{channel, e.data1, e.data2, 0, 0.0f};
      pairing.On(key, out.AddNote(beat, note));
    } else if (kind == 0x80 || kind == 0x90) {
      const int64_t index = pairing.Off(key);
      if (index < 0) continue;  // a note-off for no note: nothing to end
      out.EndNote(static_cast<size_t>(index), beat, kind == 0x80 ? e.data2 : 0);
    } else if (e.status < 0xF0) {
      out.AddChannel(beat, MIDIChannelMessage{e.status, e.data1, e.data2, 0});
    } else if (e.status == 0xFF) {
      const UInt8* data = file.smf + e.dataOffset;
      // The payload is a big-endian 24-bit number: 07 A1 20 is 500000 microseconds, or 120 bpm.
      // Another length yields 0, which keeps the event as a plain meta event and avoids a division
      // by zero.
      const uint32_t microsecondsPerBeat =
          e.dataLength == 3 ? (uint32_t{data[0]} << 16) | (uint32_t{data[1]} << 8) | data[2] : 0;
      if (e.data1 == 0x51 && !file.IsSmpte() && microsecondsPerBeat > 0) {
        tempo.AddTempo(beat, 60.0e6 / microsecondsPerBeat);
      } else {
        out.AddMeta(beat, e.data1, data, e.dataLength);
      }
    } else {
      out.AddRawData(beat, e.status == 0xF0 ? 0xF0 : 0, file.smf + e.dataOffset, e.dataLength);
    }
  }
  // The end tick is not before the tick of any event in the track, so a note closed here cannot
  // end before it starts.
  const MusicTimeStamp end = clock.Beat(in.endTick);
  pairing.EndAll([&](size_t index) { out.EndNote(index, end, 0); });
}

}  // namespace

// On a parse error it returns before touching outTracks or outTempo. On success outTracks is
// replaced, while outTempo is added to.
OSStatus LoadSequenceTracks(const uint8_t* bytes, size_t size, TBMusicSequence* owner,
                            std::vector<std::unique_ptr<TBMusicTrack>>& outTracks, TBMusicTrack& outTempo) {
  SmfFile file;
  if (ReadSmf(bytes, size, file) != SmfError::None) return kAudioToolboxErr_InvalidFile;
  const TickClock clock(file);
  if (file.IsSmpte()) outTempo.AddTempo(0.0, kSmpteBpm);
  outTracks.clear();
  outTracks.reserve(file.tracks.size());
  NotePairing pairing;
  for (const SmfTrack& in : file.tracks) {
    auto track = std::make_unique<TBMusicTrack>(owner);
    LoadTrack(file, in, clock, pairing, *track, outTempo);
    outTracks.push_back(std::move(track));
  }
  // A later chunk can add a change at beat 0 after an earlier one added beat 8, so the order is
  // restored here.
  outTempo.SortByTime();
  return noErr;
}

}  // namespace tb::music
