// The standard MIDI file reader, through MusicSequenceLoadSMFData and the event iterator.
#include <gtest/gtest.h>

#include "music/MusicTestSupport.h"

using namespace musictest;

namespace {

// Feeds hand-built MIDI files to the reader and checks the tracks, events and times that come out.
// Each test writes track bytes with TrackWriter, wraps them with Smf or Chunk, loads them into a
// Sequence and reads the result back through Events or EventsOfType. Deltas add up to ticks, and
// ticks divided by the header's division give beats; with kPpq, tick 240 is beat 0.5. The later
// tests cover damage: DamagedFiles lists broken files that must be refused without changing the
// track count of a sequence already loaded.
constexpr uint16_t kPpq = 480;

// Five messages become four events, because the note-off only supplies duration and release
// velocity to the note begun by the note-on. The note stands where it started, so it comes before
// the controller at tick 240 although it ends after it.
TEST(SmfReaderTest, Format0KeepsChannelMessagesAndPairsNotes) {
  TrackWriter t;
  t.Event(0, {0xC1, 0x05})           // program change, channel 2
      .Event(0, {0x91, 60, 100})     // note on
      .Event(240, {0xB1, 7, 90})     // controller between on and off
      .Event(240, {0x81, 60, 33})    // note off with release velocity
      .Event(0, {0xE1, 0x00, 0x40})  // pitch bend
      .End(480);
  Sequence s;
  ASSERT_EQ(s.Load(Smf(0, kPpq, {t})), noErr);
  ASSERT_EQ(s.TrackCount(), 1u);
  const auto events = Events(s.Track(0));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, kMusicEventType_MIDIChannelMessage);
  EXPECT_EQ(events[0].Channel().status, 0xC1);
  EXPECT_EQ(events[0].Channel().data1, 5);
  ASSERT_EQ(events[1].type, kMusicEventType_MIDINoteMessage);
  EXPECT_DOUBLE_EQ(events[1].beat, 0.0);
  // Status 0x91 carries the channel in its low four bits, counted from 0, so this is 1 where the
  // remark on the program change, counting from 1, says channel 2.
  EXPECT_EQ(events[1].Note().channel, 1);
  EXPECT_EQ(events[1].Note().note, 60);
  EXPECT_EQ(events[1].Note().velocity, 100);
  EXPECT_EQ(events[1].Note().releaseVelocity, 33);
  // On at tick 0 and off at 240 + 240 = 480, which is one beat.
  EXPECT_FLOAT_EQ(events[1].Note().duration, 1.0f);
  EXPECT_EQ(events[2].Channel().status, 0xB1);
  EXPECT_DOUBLE_EQ(events[2].beat, 0.5);
  EXPECT_EQ(events[3].Channel().status, 0xE1);
  EXPECT_EQ(events[3].Channel().data2, 0x40);
  EXPECT_DOUBLE_EQ(events[3].beat, 1.0);
}

// Tempo events are moved to the separate tempo track, which TrackCount does not include: three
// chunks give three tracks. The conductor chunk keeps its place as track 0 even though it has no
// notes, so the piano is track 1 and the bass track 2.
TEST(SmfReaderTest, Format1GivesEveryTrackChunkATrackAndTempoToTheTempoTrack) {
  TrackWriter conductor;
  conductor.Meta(0, 0x58, {4, 2, 24, 8}).Tempo(0, 600000).Tempo(960, 400000).End();
  TrackWriter piano, bass;
  piano.Event(0, {0x90, 64, 80}).Event(480, {0x80, 64, 0}).End();
  bass.Event(480, {0x92, 40, 70}).Event(480, {0x82, 40, 0}).End();
  Sequence s;
  ASSERT_EQ(s.Load(Smf(1, kPpq, {conductor, piano, bass})), noErr);
  ASSERT_EQ(s.TrackCount(), 3u);
  const auto tempo = Events(s.TempoTrack());
  ASSERT_EQ(tempo.size(), 2u);
  EXPECT_EQ(tempo[0].type, kMusicEventType_ExtendedTempo);
  // 60,000,000 microseconds a minute divided by 600000 is 100 bpm; the second tempo, 400000, gives
  // 150 at tick 960, beat 2.
  EXPECT_DOUBLE_EQ(tempo[0].Bpm(), 100.0);
  EXPECT_DOUBLE_EQ(tempo[1].beat, 2.0);
  EXPECT_DOUBLE_EQ(tempo[1].Bpm(), 150.0);
  const auto conductorEvents = Events(s.Track(0));
  // Only the time signature is left in the track, as both tempo events went to the tempo track.
  ASSERT_EQ(conductorEvents.size(), 1u);
  EXPECT_EQ(conductorEvents[0].MetaType(), 0x58);
  const auto bassNotes = EventsOfType(s.Track(2), kMusicEventType_MIDINoteMessage);
  ASSERT_EQ(bassNotes.size(), 1u);
  EXPECT_DOUBLE_EQ(bassNotes[0].beat, 1.0);
  EXPECT_EQ(bassNotes[0].Note().channel, 2);
}

// An event that starts with a data byte reuses the last channel status, and a note-on with
// velocity 0 counts as a note-off. Both notes start at tick 0; key 60 ends at 480 and key 62 at
// 960, giving one and two beats.
TEST(SmfReaderTest, RunningStatusCarriesOverNotesAndNoteOffsAsZeroVelocity) {
  TrackWriter t;
  t.Event(0, {0x90, 60, 100})
      .Event(0, {62, 90})   // running status: a second note-on
      .Event(480, {60, 0})  // running status note-on velocity 0 ends note 60
      .Event(480, {62, 0})
      .Event(0, {0xC0, 3})
      .Event(0, {4})  // running status with a one-byte message
      .End();
  Sequence s;
  ASSERT_EQ(s.Load(Smf(0, kPpq, {t})), noErr);
  const auto notes = EventsOfType(s.Track(0), kMusicEventType_MIDINoteMessage);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].Note().note, 60);
  EXPECT_FLOAT_EQ(notes[0].Note().duration, 1.0f);
  EXPECT_EQ(notes[1].Note().note, 62);
  EXPECT_EQ(notes[1].Note().velocity, 90);
  EXPECT_FLOAT_EQ(notes[1].Note().duration, 2.0f);
  const auto programs = EventsOfType(s.Track(0), kMusicEventType_MIDIChannelMessage);
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs[1].Channel().status, 0xC0);
  // The status decides how many data bytes follow: under 0xC0 the lone 4 is a complete program
  // change, and no second byte may be taken.
  EXPECT_EQ(programs[1].Channel().data1, 4);
}

// Format 2 tracks do not follow one another in time. The second track's note starts at tick 48 of
// 96, beat 0.5, and is not pushed back by the length of the first. A tempo in any of them, here
// the first, still lands in the one tempo track.
TEST(SmfReaderTest, Format2TracksAreReadAsIndependentTracks) {
  TrackWriter first, second;
  first.Tempo(0, 1000000).Event(0, {0x90, 60, 1}).Event(96, {0x80, 60, 0}).End();
  second.Event(48, {0x91, 61, 1}).Event(48, {0x81, 61, 0}).End();
  Sequence s;
  ASSERT_EQ(s.Load(Smf(2, 96, {first, second})), noErr);
  ASSERT_EQ(s.TrackCount(), 2u);
  const auto notes = EventsOfType(s.Track(1), kMusicEventType_MIDINoteMessage);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_DOUBLE_EQ(notes[0].beat, 0.5);  // each track's times start at its own beginning
  EXPECT_EQ(Events(s.TempoTrack()).size(), 1u);
}

// Overlapping notes on one key pair in order of arrival. The ons are at ticks 0 and 100 and the
// offs at 200 and 300, so both notes last two beats at 100 ticks a beat; pairing the newest first
// would give three and one.
TEST(SmfReaderTest, RepeatedKeysPairFirstOnWithFirstOffAndUnendedNotesEndWithTheTrack) {
  TrackWriter t;
  t.Event(0, {0x90, 60, 100})
      .Event(100, {0x90, 60, 101})  // the same key again before the first ended
      .Event(100, {0x80, 60, 0})    // ends the first
      .Event(100, {0x80, 60, 0})    // ends the second
      .Event(0, {0x90, 72, 50})     // never ended
      .End(180);
  Sequence s;
  ASSERT_EQ(s.Load(Smf(0, 100, {t})), noErr);
  const auto notes = EventsOfType(s.Track(0), kMusicEventType_MIDINoteMessage);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].Note().velocity, 100);
  EXPECT_FLOAT_EQ(notes[0].Note().duration, 2.0f);
  EXPECT_EQ(notes[1].Note().velocity, 101);
  EXPECT_FLOAT_EQ(notes[1].Note().duration, 2.0f);
  EXPECT_EQ(notes[2].Note().note, 72);
  EXPECT_DOUBLE_EQ(notes[2].beat, 3.0);
  // Key 72 starts at tick 300 and the track ends at 480, so the unended note is given 180 ticks,
  // 1.8 beats.
  EXPECT_FLOAT_EQ(notes[2].Note().duration, 1.8f);
}

// Converts beats to seconds and back across two tempo changes. Beats 0 to 2 take 0.5 s each, 2 to
// 4 take 0.25 s and later ones 1 s, so beat 5 is at 1.0 + 0.5 + 1.0 = 2.5 s. The cases include
// both change points, beats 2 and 4, and beat 10, which lies past the end of the track and so
// shows that the last tempo keeps running.
TEST(SmfReaderTest, TempoChangesGiveTimesInSeconds) {
  TrackWriter t;
  t.Tempo(0, 500000)             // 120 bpm: 0.5 s a beat
      .Tempo(2 * kPpq, 250000)   // from beat 2, 240 bpm
      .Tempo(2 * kPpq, 1000000)  // from beat 4, 60 bpm
      .Event(0, {0x90, 60, 1})
      .Event(kPpq, {0x80, 60, 0})
      .End();
  Sequence s;
  ASSERT_EQ(s.Load(Smf(0, kPpq, {t})), noErr);
  struct Case {
    double beats, seconds;
  } cases[] = {{0, 0}, {1, 0.5}, {2, 1.0}, {3, 1.25}, {4, 1.5}, {5, 2.5}, {10, 7.5}};
  for (const auto& c : cases) {
    EXPECT_NEAR(s.Seconds(c.beats), c.seconds, 1e-12) << "beat " << c.beats;
    EXPECT_NEAR(s.Beats(c.seconds), c.beats, 1e-12) << "second " << c.seconds;
  }
}

// The default applies in the conversion only and is not added as an event, so the tempo track
// stays empty. Three beats at 0.5 s make 1.5 s.
TEST(SmfReaderTest, WithoutTempoEventsTheTempoIs120) {
  TrackWriter t;
  t.Event(0, {0x90, 60, 1}).Event(kPpq, {0x80, 60, 0}).End();
  Sequence s;
  ASSERT_EQ(s.Load(Smf(0, kPpq, {t})), noErr);
  EXPECT_TRUE(Events(s.TempoTrack()).empty());
  EXPECT_DOUBLE_EQ(s.Seconds(3.0), 1.5);
}

// Ten ticks to the beat, so the first sysex falls on beat 1. The end of track yields no event,
// which leaves five.
TEST(SmfReaderTest, MetaEventsAndBothSystemExclusiveForms) {
  TrackWriter t;
  t.Meta(0, 0x03, {'P', 'i', 'a', 'n', 'o'})
      .Sysex(10, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
      .Sysex(10, 0xF7, {0xF8, 0xFA})
      .Meta(0, 0x7F, {})
      .Event(0, {0x90, 1, 1})
      .End();
  Sequence s;
  ASSERT_EQ(s.Load(Smf(0, 10, {t})), noErr);
  const auto events = Events(s.Track(0));
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].type, kMusicEventType_Meta);
  EXPECT_EQ(events[0].MetaType(), 0x03);
  EXPECT_EQ(events[0].MetaData(), (Bytes{'P', 'i', 'a', 'n', 'o'}));
  EXPECT_EQ(events[1].type, kMusicEventType_MIDIRawData);
  EXPECT_DOUBLE_EQ(events[1].beat, 1.0);
  // The F0 form begins a message, so F0 is put back in front of the data. The F7 form is an escape
  // for arbitrary bytes, and its own F7 must not appear in the result.
  EXPECT_EQ(events[1].RawData(), (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  EXPECT_EQ(events[2].RawData(), (Bytes{0xF8, 0xFA}));
  EXPECT_EQ(events[3].MetaType(), 0x7F);
  // A meta event of length zero is still an event and must not be dropped.
  EXPECT_TRUE(events[3].MetaData().empty());
  // The note's running status was not broken by the sysex before it.
  EXPECT_EQ(events[4].type, kMusicEventType_MIDINoteMessage);
}

// With an SMPTE division ticks measure real time, so the file's tempo must not affect them. The
// reader lays the seconds onto beats at a fixed 120 bpm, two beats a second: at 25 frames of 40
// ticks, tick 1500 is 1.5 s and beat 3.
TEST(SmfReaderTest, SmpteDivisionTimesEventsInSecondsAtAFixedTempo) {
  struct Case {
    int8_t fps;
    uint8_t ticksPerFrame;
    double ticksPerSecond;
  } cases[] = {{-25, 40, 1000.0}, {-24, 4, 96.0}, {-30, 80, 2400.0}, {-29, 100, 100 * 30000.0 / 1001.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fps));
    // The high byte is the negative rate in two's complement: -25 is 0xE7, and with 40 ticks a
    // frame the division is 0xE728.
    const uint16_t division = static_cast<uint16_t>((static_cast<uint8_t>(c.fps) << 8) | c.ticksPerFrame);
    // Halved and cut to a whole number before it is tripled, so 2997.003 gives 1498 and then tick
    // 4494. The expected time is therefore worked out from onTick, not taken as 1.5 s.
    const uint32_t onTick = 3 * static_cast<uint32_t>(c.ticksPerSecond / 2);  // about 1.5 s
    TrackWriter t;
    t.Tempo(0, 1000000)  // does not change SMPTE times
        .Event(onTick, {0x90, 60, 1})
        .Event(static_cast<uint32_t>(c.ticksPerSecond), {0x80, 60, 0})
        .End();
    Sequence s;
    ASSERT_EQ(s.Load(Smf(0, division, {t})), noErr);
    const auto notes = EventsOfType(s.Track(0), kMusicEventType_MIDINoteMessage);
    ASSERT_EQ(notes.size(), 1u);
    const double onSeconds = onTick / c.ticksPerSecond;
    EXPECT_NEAR(s.Seconds(notes[0].beat), onSeconds, 1e-9);
    EXPECT_NEAR(notes[0].beat, onSeconds * 2.0, 1e-9);  // laid onto beats at 120 bpm
    EXPECT_NEAR(notes[0].Note().duration, 2.0 * static_cast<uint32_t>(c.ticksPerSecond) / c.ticksPerSecond, 1e-6);
    const auto tempo = Events(s.TempoTrack());
    // The single event is the fixed 120 bpm. The file's own tempo, 60 bpm, is not here; it stays
    // in its track as a plain meta event, unlike in files timed in beats.
    ASSERT_EQ(tempo.size(), 1u);
    EXPECT_DOUBLE_EQ(tempo[0].Bpm(), 120.0);
    EXPECT_EQ(EventsOfType(s.Track(0), kMusicEventType_Meta).size(), 1u);  // the set tempo, kept as meta
  }
}

TEST(SmfReaderTest, RmidWrapperAndUnknownChunksAreRead) {
  TrackWriter t;
  t.Event(0, {0x90, 60, 100}).Event(kPpq, {0x80, 60, 0}).End();
  Bytes smf = Header(1, 1, kPpq);
  // Five bytes long, with the track chunk directly after it. MIDI chunks are not padded, so a
  // reader that rounded odd lengths up would miss the track.
  const Bytes vendor = Chunk("XFIH", {1, 2, 3, 4, 5});
  smf.insert(smf.end(), vendor.begin(), vendor.end());
  const Bytes track = Chunk("MTrk", t.bytes());
  smf.insert(smf.end(), track.begin(), track.end());
  // The same bytes are read bare and inside RIFF, where the chunk before the data does have a pad
  // byte to skip.
  for (const Bytes& file : {smf, Rmid(smf)}) {
    Sequence s;
    ASSERT_EQ(s.Load(file), noErr);
    ASSERT_EQ(s.TrackCount(), 1u);
    const auto notes = EventsOfType(s.Track(0), kMusicEventType_MIDINoteMessage);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Note().note, 60);
  }
}

TEST(SmfReaderTest, LongerHeaderChunkAndBytesAfterEndOfTrackAreSkipped) {
  // Eight bytes instead of six: format 0, one track, division 96, then two extra. The reader must
  // go by the chunk's length to find the track.
  Bytes body{0, 0, 0, 1, 0, 96, 0xAA, 0xBB};
  Bytes file = Chunk("MThd", body);
  TrackWriter t;
  // The two last bytes lie inside the track chunk but after its end of track, so they must not be
  // parsed as a delta and an event. The note is never ended and gets its one beat from the end at
  // tick 96.
  t.Event(0, {0x90, 60, 100}).End(96).Raw({0x12, 0x34});
  const Bytes track = Chunk("MTrk", t.bytes());
  file.insert(file.end(), track.begin(), track.end());
  Sequence s;
  ASSERT_EQ(s.Load(file), noErr);
  const auto notes = EventsOfType(s.Track(0), kMusicEventType_MIDINoteMessage);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FLOAT_EQ(notes[0].Note().duration, 1.0f);
}

// Takes the left side by value and appends to that copy, so neither operand changes.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct DamagedCase {
  const char* name;
  Bytes file;
};

// Wraps a raw track body in correct headers, so that the damage is confined to the body. A
// declaredTracks above 1 makes a file that lacks tracks.
Bytes WithTrack(const Bytes& trackBody, uint16_t declaredTracks = 1) {
  Bytes file = Header(1, declaredTracks, 96);
  const Bytes chunk = Chunk("MTrk", trackBody);
  file.insert(file.end(), chunk.begin(), chunk.end());
  return file;
}

std::vector<DamagedCase> DamagedFiles() {
  Bytes chunkPastEnd = WithTrack({0x00, 0xFF, 0x2F, 0x00});
  // The body is the last four bytes, so the fifth from the end is the low byte of the chunk
  // length.
  chunkPastEnd[chunkPastEnd.size() - 5] = 0x10;  // the track claims 16 bytes, 4 follow
  Bytes riffPastEnd = Rmid(WithTrack({0x00, 0xFF, 0x2F, 0x00}));
  // Byte 4 is the low byte of the little-endian RIFF size, which rises from 50 to 255.
  riffPastEnd[4] = 0xFF;
  Bytes dataPastEnd = Rmid(WithTrack({0x00, 0xFF, 0x2F, 0x00}));
  // Bytes 28 to 31 hold the data chunk's length, low byte first, so this sets its highest byte and
  // makes it far larger than the file.
  dataPastEnd[31] = 0x7F;
  // Lengths near the 32-bit limit test the bounds check itself: a track body starting at offset 22
  // plus 0xFFFFFFF0 would wrap round to 6 and seem to fit. The five-byte quantities are refused
  // for their length, as the format allows four bytes. Running status must not carry over from one
  // track chunk to the next.
  return {
      {"empty", {}},
      {"not midi", {'R', 'I', 'F', 'X', 0, 0, 0, 0}},
      {"truncated header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}},
      {"header shorter than six bytes", {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1}},
      {"header length past the end", {'M', 'T', 'h', 'd', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 96}},
      {"chunk length past the end", chunkPastEnd},
      {"absurd chunk length", Header(1, 1, 96) + Bytes{'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xF0, 0, 0xFF, 0x2F, 0}},
      {"format 3", Chunk("MThd", {0, 3, 0, 1, 0, 96})},
      {"zero division", Chunk("MThd", {0, 0, 0, 0, 0, 0})},
      {"SMPTE with zero ticks per frame", Chunk("MThd", {0, 0, 0, 0, 0xE7, 0})},
      {"missing tracks", WithTrack({0x00, 0xFF, 0x2F, 0x00}, 2)},
      {"delta time VLQ of five bytes", WithTrack({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1})},
      {"meta length VLQ of five bytes", WithTrack({0x00, 0xFF, 0x01, 0x81, 0x81, 0x81, 0x81, 0x01})},
      {"VLQ cut off at the end", WithTrack({0x81, 0x81})},
      {"running status without status", WithTrack({0x00, 60, 100, 0x00, 0xFF, 0x2F, 0x00})},
      {"running status after a new track",
       Smf(1, 96, {TrackWriter().Event(0, {0x90, 60, 1}), TrackWriter().Event(0, {62, 1})})},
      {"missing data byte at the end", WithTrack({0x00, 0x90, 60})},
      {"missing status at the end", WithTrack({0x00})},
      {"status byte in place of a data byte", WithTrack({0x00, 0x90, 60, 0x80, 0x00, 0xFF, 0x2F, 0x00})},
      {"meta data past the end", WithTrack({0x00, 0xFF, 0x01, 0x10, 'a', 'b'})},
      {"meta type missing", WithTrack({0x00, 0xFF})},
      {"sysex past the end", WithTrack({0x00, 0xF0, 0x05, 0x7E})},
      {"absurd sysex length", WithTrack({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x7E})},
      {"system common status in a track", WithTrack({0x00, 0xF2, 0x00, 0x00})},
      {"real-time status in a track", WithTrack({0x00, 0xF8})},
      {"RIFF size past the end", riffPastEnd},
      {"RMID data chunk past the end", dataPastEnd},
      {"RIFF without data chunk", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'}},
  };
}

// Each case starts from a new sequence holding two good tracks, so one failure can't hide or cause
// another. A reader that cleared the sequence before it had accepted the whole file would show up
// in the track count.
TEST(SmfReaderTest, DamagedFilesAreRefusedAndLeaveTheSequenceAsItWas) {
  TrackWriter good;
  good.Event(0, {0x90, 60, 100}).Event(96, {0x80, 60, 0}).End();
  for (const auto& c : DamagedFiles()) {
    SCOPED_TRACE(c.name);
    Sequence s;
    ASSERT_EQ(s.Load(Smf(1, 96, {good, good})), noErr);
    EXPECT_EQ(s.Load(c.file), kAudioToolboxErr_InvalidFile);
    EXPECT_EQ(s.TrackCount(), 2u);
  }
}

TEST(SmfReaderTest, AnAbsurdlyLargeFileIsRefusedBeforeItIsRead) {
  Bytes huge = Smf(0, 96, {TrackWriter().End()});
  // 65 MiB, 68,157,440 bytes, of which only the start is a well-formed file.
  huge.resize(size_t{65} << 20, 0);  // more than any real MIDI file
  Sequence s;
  EXPECT_EQ(s.Load(huge), kAudioToolboxErr_InvalidFile);
}

// Cuts the file at every length from zero to one byte short. Cuts between chunks are caught as
// well, since the header declares two tracks and fewer would follow.
TEST(SmfReaderTest, EveryTruncationOfAFileIsRefused) {
  TrackWriter conductor, notes;
  conductor.Tempo(0, 500000).Meta(0, 0x03, {'x', 'y'}).End();
  // Mixes running status, a sysex and full messages so that cuts fall inside each kind of event.
  // The last event writes its status out because a sysex cancels running status.
  notes.Event(0, {0x90, 60, 100}).Event(96, {61, 100}).Sysex(0, 0xF0, {1, 2, 0xF7}).Event(96, {0x80, 60, 0}).End();
  const Bytes file = Smf(1, 96, {conductor, notes});
  for (size_t size = 0; size < file.size(); ++size) {
    Sequence s;
    EXPECT_EQ(s.Load(Bytes(file.begin(), file.begin() + static_cast<long>(size))), kAudioToolboxErr_InvalidFile)
        << size << " of " << file.size() << " bytes";
    EXPECT_EQ(s.TrackCount(), 0u);
  }
  // The uncut file has to load, or the refusals above would prove nothing about the cuts.
  Sequence whole;
  EXPECT_EQ(whole.Load(file), noErr);
}

}  // namespace
