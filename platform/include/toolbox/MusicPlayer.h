// Music sequences loaded from standard MIDI files, tracks routed to graph nodes, and a player
// that plays them in time, scheduled against the audio clock with sample offsets.
#pragma once

#include "toolbox/AUGraph.h"
#include "toolbox/Export.h"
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

TB_API OSStatus NewMusicPlayer(MusicPlayer* outPlayer);
TB_API OSStatus DisposeMusicPlayer(MusicPlayer player);
TB_API OSStatus MusicPlayerSetSequence(MusicPlayer player, MusicSequence sequence);  // paramErr for a null player
TB_API OSStatus MusicPlayerGetSequence(MusicPlayer player, MusicSequence* outSequence);
TB_API OSStatus MusicPlayerSetTime(MusicPlayer player, MusicTimeStamp time);
TB_API OSStatus MusicPlayerGetTime(MusicPlayer player, MusicTimeStamp* outTime);
TB_API OSStatus MusicPlayerPreroll(MusicPlayer player);
// Starts from the current position; the sequence plays while its graph renders.
TB_API OSStatus MusicPlayerStart(MusicPlayer player);
// Stops and silences the notes the player started.
TB_API OSStatus MusicPlayerStop(MusicPlayer player);
TB_API OSStatus MusicPlayerIsPlaying(MusicPlayer player, Boolean* outIsPlaying);

TB_API OSStatus NewMusicSequence(MusicSequence* outSequence);
TB_API OSStatus DisposeMusicSequence(MusicSequence sequence);
// Formats 0 and 1, any division (SMPTE too). kAudioToolboxErr_InvalidFile for damaged files.
TB_API OSStatus MusicSequenceLoadSMF(MusicSequence sequence, const FSSpec* file);
TB_API OSStatus MusicSequenceLoadSMFData(MusicSequence sequence, CFDataRef data);
TB_API OSStatus MusicSequenceSetAUGraph(MusicSequence sequence, AUGraph graph);
TB_API OSStatus MusicSequenceGetAUGraph(MusicSequence sequence, AUGraph* outGraph);
// Whether the sequence's program changes are played (true for a new sequence); the other
// messages play either way. Players of the sequence follow at once.
TB_API OSStatus TBMusicSequenceSetPlaysProgramChanges(MusicSequence sequence, Boolean plays);
TB_API OSStatus MusicSequenceGetTrackCount(MusicSequence sequence, UInt32* outCount);
TB_API OSStatus MusicSequenceGetIndTrack(MusicSequence sequence, UInt32 trackIndex, MusicTrack* outTrack);
TB_API OSStatus MusicSequenceGetTempoTrack(MusicSequence sequence, MusicTrack* outTrack);
TB_API OSStatus MusicSequenceGetSecondsForBeats(MusicSequence sequence, MusicTimeStamp beats, Float64* outSeconds);
TB_API OSStatus MusicSequenceGetBeatsForSeconds(MusicSequence sequence, Float64 seconds, MusicTimeStamp* outBeats);
TB_API OSStatus MusicTrackSetDestNode(MusicTrack track, AUNode node);
TB_API OSStatus MusicTrackGetDestNode(MusicTrack track, AUNode* outNode);

TB_API OSStatus NewMusicEventIterator(MusicTrack track, MusicEventIterator* outIterator);
TB_API OSStatus DisposeMusicEventIterator(MusicEventIterator iterator);
TB_API OSStatus MusicEventIteratorHasCurrentEvent(MusicEventIterator iterator, Boolean* outHasCurrentEvent);
TB_API OSStatus MusicEventIteratorNextEvent(MusicEventIterator iterator);
TB_API OSStatus MusicEventIteratorGetEventInfo(MusicEventIterator iterator, MusicTimeStamp* outTimeStamp,
                                               MusicEventType* outEventType, const void** outEventData,
                                               UInt32* outEventDataSize);

#ifdef __cplusplus
}
#endif
