// Music sequences loaded from standard MIDI files, tracks routed to graph nodes, and a player
// that plays them in time, scheduled against the audio clock with sample offsets.
#pragma once

#include "toolbox/AUGraph.h"
#include "toolbox/Files.h"

// Declares the interface for loading a standard MIDI file into a sequence, routing its tracks to
// graph nodes, and playing or walking its events. A sequence is filled from a file or from bytes
// in memory, then tied to a graph, and its tracks are pointed at nodes. A player takes the
// sequence and moves through it in beats, and iterators read one track's events in place. Results
// come back through out parameters, with the status as return value.
typedef struct TBMusicPlayer* MusicPlayer;
typedef struct TBMusicSequence* MusicSequence;
typedef struct TBMusicTrack* MusicTrack;
typedef struct TBMusicEventIterator* MusicEventIterator;
typedef Float64 MusicTimeStamp;  // beats
typedef UInt32 MusicEventType;

// The type tells a reader which record the untyped event data holds, so check it before casting.
enum : MusicEventType {
  kMusicEventType_NULL = 0,
  kMusicEventType_ExtendedTempo = 3,
  kMusicEventType_Meta = 5,
  kMusicEventType_MIDINoteMessage = 6,
  kMusicEventType_MIDIChannelMessage = 7,
  kMusicEventType_MIDIRawData = 8,
};

enum : OSStatus {
  kAudioToolboxErr_InvalidSequenceType = -10846,
  kAudioToolboxErr_TrackIndexError = -10859,
  kAudioToolboxErr_TrackNotFound = -10858,
  kAudioToolboxErr_EndOfTrack = -10857,
  kAudioToolboxErr_StartOfTrack = -10856,
  kAudioToolboxErr_IllegalTrackDestination = -10855,
  kAudioToolboxErr_NoSequence = -10854,
  kAudioToolboxErr_InvalidEventType = -10853,
  kAudioToolboxErr_InvalidPlayerState = -10852,
  kAudioToolboxErr_InvalidFile = -10870,  // a damaged or truncated standard MIDI file
};

// One record covers a whole note: its end is the event's time plus duration, so a note at beat 4
// lasting 0.5 ends at beat 4.5.
struct MIDINoteMessage {
  UInt8 channel;
  UInt8 note;
  UInt8 velocity;
  UInt8 releaseVelocity;
  Float32 duration;  // beats
};
// The status byte carries both message kind and channel: 0xB2 is a controller message on channel
// 2. Kinds with one data byte, such as program change (0xC0), have no use for data2.
struct MIDIChannelMessage {
  UInt8 status;
  UInt8 data1;
  UInt8 data2;
  UInt8 reserved;
};
struct ExtendedTempoEvent {
  Float64 bpm;
};
// A variable-length record: data runs on for dataLength bytes past the declared one. The unused
// bytes put dataLength at offset 4 and data at 8, so a 3-byte payload needs 11 bytes although
// sizeof gives 12.
struct MIDIMetaEvent {
  UInt8 metaEventType;
  UInt8 unused1;
  UInt8 unused2;
  UInt8 unused3;
  UInt32 dataLength;
  UInt8 data[1];
};
// Also variable-length, with the bytes starting at offset 4; size it from length, not sizeof.
struct MIDIRawData {
  UInt32 length;
  UInt8 data[1];
};

#ifdef __cplusplus
extern "C" {
#endif

OSStatus NewMusicPlayer(MusicPlayer* outPlayer);
OSStatus DisposeMusicPlayer(MusicPlayer player);
OSStatus MusicPlayerSetSequence(MusicPlayer player, MusicSequence sequence);  // paramErr for a null player
OSStatus MusicPlayerGetSequence(MusicPlayer player, MusicSequence* outSequence);
OSStatus MusicPlayerSetTime(MusicPlayer player, MusicTimeStamp time);
OSStatus MusicPlayerGetTime(MusicPlayer player, MusicTimeStamp* outTime);
OSStatus MusicPlayerPreroll(MusicPlayer player);
// Starts from the current position; the sequence plays while its graph renders.
OSStatus MusicPlayerStart(MusicPlayer player);
// Stops and silences the notes the player started.
OSStatus MusicPlayerStop(MusicPlayer player);
OSStatus MusicPlayerIsPlaying(MusicPlayer player, Boolean* outIsPlaying);

OSStatus NewMusicSequence(MusicSequence* outSequence);
OSStatus DisposeMusicSequence(MusicSequence sequence);
// Formats 0 and 1, any division (SMPTE too). kAudioToolboxErr_InvalidFile for damaged files.
OSStatus MusicSequenceLoadSMF(MusicSequence sequence, const FSSpec* file);
OSStatus MusicSequenceLoadSMFData(MusicSequence sequence, CFDataRef data);
OSStatus MusicSequenceSetAUGraph(MusicSequence sequence, AUGraph graph);
OSStatus MusicSequenceGetAUGraph(MusicSequence sequence, AUGraph* outGraph);
OSStatus MusicSequenceGetTrackCount(MusicSequence sequence, UInt32* outCount);
OSStatus MusicSequenceGetIndTrack(MusicSequence sequence, UInt32 trackIndex, MusicTrack* outTrack);
OSStatus MusicSequenceGetTempoTrack(MusicSequence sequence, MusicTrack* outTrack);
// Depends on tempo: at a steady 120 bpm, 4 beats take 2 seconds.
OSStatus MusicSequenceGetSecondsForBeats(MusicSequence sequence, MusicTimeStamp beats, Float64* outSeconds);
OSStatus MusicSequenceGetBeatsForSeconds(MusicSequence sequence, Float64 seconds, MusicTimeStamp* outBeats);
// The call takes no graph, and a node number means something only within one.
OSStatus MusicTrackSetDestNode(MusicTrack track, AUNode node);
OSStatus MusicTrackGetDestNode(MusicTrack track, AUNode* outNode);

OSStatus NewMusicEventIterator(MusicTrack track, MusicEventIterator* outIterator);
OSStatus DisposeMusicEventIterator(MusicEventIterator iterator);
OSStatus MusicEventIteratorHasCurrentEvent(MusicEventIterator iterator, Boolean* outHasCurrentEvent);
OSStatus MusicEventIteratorNextEvent(MusicEventIterator iterator);
OSStatus MusicEventIteratorGetEventInfo(MusicEventIterator iterator, MusicTimeStamp* outTimeStamp,
                                        MusicEventType* outEventType, const void** outEventData,
                                        UInt32* outEventDataSize);

#ifdef __cplusplus
}
#endif
