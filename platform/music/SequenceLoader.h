// Turns a standard MIDI file into the tracks of a sequence.
//
// Times: with a ticks-per-quarter division an event's beat is its tick over the division, and
// set tempo events (FF 51) become ExtendedTempoEvents in the tempo track. With an SMPTE
// division (frames per second x ticks per frame) ticks are seconds; they are laid onto beats at
// a fixed 120 bpm, which the tempo track states, and set tempo events stay plain meta events
// so that the events keep their times in seconds.
//
// Every track chunk becomes one track (format 0 has one; format 2's independent tracks share
// the one tempo track). Note-ons are paired with their note-offs, first on with first off per
// channel and key, into MIDINoteMessages; a note with no note-off ends at the end of its track.
// Other channel messages become MIDIChannelMessages, meta events MIDIMetaEvents, and system
// exclusive MIDIRawData: F0 events with their F0 byte first, F7 events as the bytes they carry.
#pragma once

#include <memory>
#include <vector>

#include "music/MusicTrackData.h"

namespace tb::music {

OSStatus LoadSequenceTracks(const uint8_t* bytes, size_t size, TBMusicSequence* owner,
                            std::vector<std::unique_ptr<TBMusicTrack>>& outTracks, TBMusicTrack& outTempo);

}  // namespace tb::music
