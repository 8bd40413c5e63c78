// Loads bytes into sequences and reads their tracks back through the public calls.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "music/SmfBuilder.h"
#include "toolbox/MusicPlayer.h"

namespace musictest {

// Hands bytes to a MusicSequence and copies what its tracks hold back out as records a test can
// index and compare. Events walks a track with an iterator and copies each event's bytes into a
// ReadEvent, whose accessors reinterpret those bytes without looking at type, so a caller must
// know the type first. Sequence owns the handle that the tracks come from and has to outlive their
// use. Load returns its status for the test to judge, while the other calls expect noErr
// themselves.
struct ReadEvent {
  MusicTimeStamp beat;
  MusicEventType type;
  std::vector<uint8_t> data;

  const MIDINoteMessage& Note() const { return *reinterpret_cast<const MIDINoteMessage*>(data.data()); }
  const MIDIChannelMessage& Channel() const { return *reinterpret_cast<const MIDIChannelMessage*>(data.data()); }
  double Bpm() const { return reinterpret_cast<const ExtendedTempoEvent*>(data.data())->bpm; }
  UInt8 MetaType() const { return reinterpret_cast<const MIDIMetaEvent*>(data.data())->metaEventType; }
  Bytes MetaData() const {
    const auto* meta = reinterpret_cast<const MIDIMetaEvent*>(data.data());
    return Bytes(meta->data, meta->data + meta->dataLength);
  }
  Bytes RawData() const {
    const auto* raw = reinterpret_cast<const MIDIRawData*>(data.data());
    return Bytes(raw->data, raw->data + raw->length);
  }
};

// A sequence that is disposed with the test.
class Sequence {
 public:
  Sequence() { EXPECT_EQ(NewMusicSequence(&mSequence), noErr); }
  ~Sequence() { DisposeMusicSequence(mSequence); }
  // The destructor disposes the handle, so a copy would dispose it twice. Declaring these also
  // rules out moving, which is why tests that swap sequences hold them by pointer.
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  operator MusicSequence() const { return mSequence; }
  OSStatus Load(const Bytes& bytes) {
    // CFDataCreate copies the bytes, and the reference made here is released whether or not the
    // load succeeds.
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    const OSStatus status = MusicSequenceLoadSMFData(mSequence, data);
    CFRelease(data);
    return status;
  }
  UInt32 TrackCount() const {
    UInt32 count = 0;
    EXPECT_EQ(MusicSequenceGetTrackCount(mSequence, &count), noErr);
    return count;
  }
  MusicTrack Track(UInt32 index) const {
    MusicTrack track = nullptr;
    EXPECT_EQ(MusicSequenceGetIndTrack(mSequence, index, &track), noErr);
    return track;
  }
  MusicTrack TempoTrack() const {
    MusicTrack track = nullptr;
    EXPECT_EQ(MusicSequenceGetTempoTrack(mSequence, &track), noErr);
    return track;
  }
  double Seconds(MusicTimeStamp beats) const {
    // Starts at -1, so a failed call that writes nothing is not mistaken for time zero.
    Float64 seconds = -1;
    EXPECT_EQ(MusicSequenceGetSecondsForBeats(mSequence, beats, &seconds), noErr);
    return seconds;
  }
  MusicTimeStamp Beats(double seconds) const {
    MusicTimeStamp beats = -1;
    EXPECT_EQ(MusicSequenceGetBeatsForSeconds(mSequence, seconds, &beats), noErr);
    return beats;
  }

 private:
  MusicSequence mSequence = nullptr;
};

inline std::vector<ReadEvent> Events(MusicTrack track) {
  std::vector<ReadEvent> events;
  MusicEventIterator iterator = nullptr;
  EXPECT_EQ(NewMusicEventIterator(track, &iterator), noErr);
  Boolean has = 0;
  while (MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr && has) {
    ReadEvent event;
    const void* data = nullptr;
    UInt32 size = 0;
    EXPECT_EQ(MusicEventIteratorGetEventInfo(iterator, &event.beat, &event.type, &data, &size), noErr);
    // The copy lets the event outlive the iterator, which is disposed before the vector is
    // returned.
    event.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // Keep room for the fixed part of a record even when its payload is shorter.
    if (event.data.size() < 16) event.data.resize(16, 0);
    events.push_back(std::move(event));
    EXPECT_EQ(MusicEventIteratorNextEvent(iterator), noErr);
  }
  DisposeMusicEventIterator(iterator);
  return events;
}

inline std::vector<ReadEvent> EventsOfType(MusicTrack track, MusicEventType type) {
  std::vector<ReadEvent> out;
  for (auto& e : Events(track)) {
    // Moving is fine here because the vector being walked is a temporary that nobody else sees.
    if (e.type == type) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace musictest
