// The music player and sequence calls. Main thread only; the player's render side lives in
// MusicPlayerEngine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "files/FileTable.h"
#include "files/LongPath.h"
#include "music/MusicEventIteratorData.h"
#include "music/MusicPlayerEngine.h"
#include "music/MusicRegistry.h"
#include "music/MusicSequenceData.h"
#include "toolbox/MusicPlayer.h"

using tb::music::Registry;

namespace {

// Larger than any sensible MIDI file: refused before it is read into memory.
constexpr off_t kMaxSmfFileSize = off_t{64} << 20;

using tb::music::HandleKind;

// The overloads tie each handle type to its registry kind, so DisposeHandle can call Live on
// whatever type it is given. The check goes by address alone, so it can run before anything reads
// the object.
bool Live(const TBMusicPlayer* p) { return Registry::Contains(p, HandleKind::Player); }
bool Live(const TBMusicSequence* s) { return Registry::Contains(s, HandleKind::Sequence); }
bool Live(const TBMusicTrack* t) { return Registry::Contains(t, HandleKind::Track); }
bool Live(const TBMusicEventIterator* i) { return Registry::Contains(i, HandleKind::Iterator); }

// Any path length: the file references keep paths the kernel takes only folder by folder.
OSStatus ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  // errno is read straight after the failed open, before another call can change it: a missing
  // file gives fnfErr, a refused one permErr, the rest ioErr.
  const int fd = files::OpenPath(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? fnfErr : (errno == EACCES ? permErr : ioErr);
  // Closes the descriptor on every return below, the error paths included.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0) return ioErr;
  // Only a regular file has a size that tells how much there is to read; a folder, pipe or device
  // is refused here.
  if (!S_ISREG(info.st_mode)) return kAudioToolboxErr_InvalidFile;
  // The limit is 67,108,864 bytes: a file of just that size passes, one byte more is refused
  // before the buffer grows.
  if (info.st_size > kMaxSmfFileSize) return kAudioToolboxErr_InvalidFile;
  out.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  // read may deliver less than asked, so the loop goes on from done until the size taken by fstat
  // is reached. An empty file skips the loop and gives noErr with no bytes, which leaves the
  // verdict to LoadSmf.
  while (done < out.size()) {
    const ssize_t got = read(fd, out.data() + done, out.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A result of 0 here means the file ended before its stated size, for example because it was
    // cut short meanwhile. That counts as an I/O error, so a partial file is not passed on.
    if (got <= 0) return ioErr;
    done += static_cast<size_t>(got);
  }
  return noErr;
}

// New and Dispose of the player's and the sequence's handles.
template <typename Object>
OSStatus NewHandle(Object** out, HandleKind kind) {
  // On either failure below *out keeps its old value.
  if (out == nullptr) return paramErr;
  auto* object = new (std::nothrow) Object();
  if (object == nullptr) return memFullErr;
  // Registered before the caller sees the pointer, since the calls below refuse a handle the
  // registry doesn't hold.
  Registry::Add(object, kind);
  *out = object;
  return noErr;
}

// Works for players, sequences and iterators through the Live overloads. The handle leaves the
// registry before the delete, so a second dispose fails the check with paramErr instead of
// deleting again, and the destructor already runs with its handle no longer live.
template <typename Object>
OSStatus DisposeHandle(Object* object) {
  if (!Live(object)) return paramErr;
  Registry::Remove(object);
  delete object;
  return noErr;
}

}  // namespace

extern "C" {

OSStatus NewMusicPlayer(MusicPlayer* outPlayer) { return NewHandle(outPlayer, HandleKind::Player); }

// The player's destructor drops its sequence, which stops playback and takes the render notify off
// the graph.
OSStatus DisposeMusicPlayer(MusicPlayer player) { return DisposeHandle(player); }

OSStatus MusicPlayerSetSequence(MusicPlayer player, MusicSequence sequence) {
  if (!Live(player)) return paramErr;
  // A null sequence is a valid argument and detaches the player from the one it holds; any other
  // value has to be a live sequence.
  if (sequence != nullptr && !Live(sequence)) return paramErr;
  return player->SetSequence(sequence);
}

OSStatus MusicPlayerGetSequence(MusicPlayer player, MusicSequence* outSequence) {
  if (!Live(player) || outSequence == nullptr) return paramErr;
  // A player without a sequence is reported by status, and *outSequence is left alone.
  if (player->Sequence() == nullptr) return kAudioToolboxErr_NoSequence;
  *outSequence = player->Sequence();
  return noErr;
}

OSStatus MusicPlayerSetTime(MusicPlayer player, MusicTimeStamp time) {
  if (!Live(player)) return paramErr;
  return player->SetTime(time);
}

OSStatus MusicPlayerGetTime(MusicPlayer player, MusicTimeStamp* outTime) {
  if (!Live(player) || outTime == nullptr) return paramErr;
  *outTime = player->Time();
  return noErr;
}

OSStatus MusicPlayerPreroll(MusicPlayer player) {
  if (!Live(player)) return paramErr;
  return player->Preroll();
}

OSStatus MusicPlayerStart(MusicPlayer player) {
  if (!Live(player)) return paramErr;
  return player->Start();
}

OSStatus MusicPlayerStop(MusicPlayer player) {
  if (!Live(player)) return paramErr;
  return player->Stop();
}

// The answer turns to 0 without a Stop once the render side has passed the last message. Asking
// also makes the player record that end, so this is more than a read.
OSStatus MusicPlayerIsPlaying(MusicPlayer player, Boolean* outIsPlaying) {
  if (!Live(player) || outIsPlaying == nullptr) return paramErr;
  *outIsPlaying = player->IsPlaying() ? 1 : 0;
  return noErr;
}

OSStatus NewMusicSequence(MusicSequence* outSequence) { return NewHandle(outSequence, HandleKind::Sequence); }

OSStatus DisposeMusicSequence(MusicSequence sequence) { return DisposeHandle(sequence); }

// The file goes from FSSpec to FSRef to path to bytes, and the first step that fails decides the
// status. The sequence isn't touched until LoadSmf, so a file that can't be read leaves it as it
// was.
OSStatus MusicSequenceLoadSMF(MusicSequence sequence, const FSSpec* file) {
  if (!Live(sequence) || file == nullptr) return paramErr;
  FSRef ref;
  if (OSErr err = FSpMakeFSRef(file, &ref); err != noErr) return err;
  std::optional<std::string> path = files::PathOfRef(&ref);
  if (!path) return paramErr;
  std::vector<uint8_t> bytes;
  if (OSStatus read = ReadWholeFile(*path, bytes); read != noErr) return read;
  return sequence->LoadSmf(bytes.data(), bytes.size());
}

OSStatus MusicSequenceLoadSMFData(MusicSequence sequence, CFDataRef data) {
  if (!Live(sequence) || data == nullptr) return paramErr;
  const CFIndex length = CFDataGetLength(data);
  // A negative length would turn into a huge size_t in the cast below.
  if (length < 0) return paramErr;
  return sequence->LoadSmf(CFDataGetBytePtr(data), static_cast<size_t>(length));
}

// A null graph is accepted and leaves the sequence with nowhere to play: Start and
// MusicTrackSetDestNode then fail. Changed has to follow the store, because the players compare
// their own graph with the new value.
OSStatus MusicSequenceSetAUGraph(MusicSequence sequence, AUGraph graph) {
  if (!Live(sequence)) return paramErr;
  sequence->graph = graph;
  sequence->Changed();
  return noErr;
}

OSStatus MusicSequenceGetAUGraph(MusicSequence sequence, AUGraph* outGraph) {
  if (!Live(sequence) || outGraph == nullptr) return paramErr;
  *outGraph = sequence->graph;
  return noErr;
}

OSStatus TBMusicSequenceSetPlaysProgramChanges(MusicSequence sequence, Boolean plays) {
  if (!Live(sequence)) return paramErr;
  // Any nonzero Boolean counts as true, so going from 1 to 2 is no change. Returning early spares
  // the players a needless new schedule.
  if (sequence->playsProgramChanges == (plays != 0)) return noErr;
  sequence->playsProgramChanges = plays != 0;
  sequence->Changed();
  return noErr;
}

OSStatus MusicSequenceGetTrackCount(MusicSequence sequence, UInt32* outCount) {
  if (!Live(sequence) || outCount == nullptr) return paramErr;
  *outCount = static_cast<UInt32>(sequence->tracks.size());
  return noErr;
}

// The index counts from 0 over the ordinary tracks: with 3 tracks, 0 to 2 are valid and 3 gives
// the index error. The tempo track is kept apart and is reached through
// MusicSequenceGetTempoTrack. The sequence keeps ownership of the track it returns.
OSStatus MusicSequenceGetIndTrack(MusicSequence sequence, UInt32 trackIndex, MusicTrack* outTrack) {
  if (!Live(sequence) || outTrack == nullptr) return paramErr;
  if (trackIndex >= sequence->tracks.size()) return kAudioToolboxErr_TrackIndexError;
  *outTrack = sequence->tracks[trackIndex].get();
  return noErr;
}

OSStatus MusicSequenceGetTempoTrack(MusicSequence sequence, MusicTrack* outTrack) {
  if (!Live(sequence) || outTrack == nullptr) return paramErr;
  *outTrack = sequence->tempoTrack.get();
  return noErr;
}

// Converts through the sequence's tempo map, so the result follows tempo changes along the way;
// MusicSequenceGetBeatsForSeconds goes the other way.
OSStatus MusicSequenceGetSecondsForBeats(MusicSequence sequence, MusicTimeStamp beats, Float64* outSeconds) {
  if (!Live(sequence) || outSeconds == nullptr) return paramErr;
  *outSeconds = sequence->tempo.SecondsForBeats(beats);
  return noErr;
}

OSStatus MusicSequenceGetBeatsForSeconds(MusicSequence sequence, Float64 seconds, MusicTimeStamp* outBeats) {
  if (!Live(sequence) || outBeats == nullptr) return paramErr;
  *outBeats = sequence->tempo.BeatsForSeconds(seconds);
  return noErr;
}

OSStatus MusicTrackSetDestNode(MusicTrack track, AUNode node) {
  if (!Live(track)) return paramErr;
  TBMusicSequence* sequence = track->sequence;
  // The tempo track can't be routed to a node, and without a graph there is no node to look up, so
  // the graph has to be set first.
  if (track == sequence->tempoTrack.get() || sequence->graph == nullptr) {
    return kAudioToolboxErr_IllegalTrackDestination;
  }
  // The null outputs ask for no details: the call only serves to find out whether the graph knows
  // the node. If not, its status goes back and the old destination stays.
  if (OSStatus status = AUGraphGetNodeInfo(sequence->graph, node, nullptr, nullptr, nullptr, nullptr);
      status != noErr) {
    return status;
  }
  track->destNode = node;
  // A separate flag marks the node as set, because destNode starts as 0 and that value alone
  // doesn't tell whether a node was chosen.
  track->hasDestNode = true;
  sequence->Changed();
  return noErr;
}

OSStatus MusicTrackGetDestNode(MusicTrack track, AUNode* outNode) {
  if (!Live(track) || outNode == nullptr) return paramErr;
  if (!track->hasDestNode) return kAudioToolboxErr_IllegalTrackDestination;
  *outNode = track->destNode;
  return noErr;
}

OSStatus NewMusicEventIterator(MusicTrack track, MusicEventIterator* outIterator) {
  if (!Live(track) || outIterator == nullptr) return paramErr;
  // Doesn't use NewHandle, as an iterator needs its track when it is built. It starts at the first
  // event and keeps a plain pointer that doesn't hold the track alive.
  auto* iterator = new (std::nothrow) TBMusicEventIterator(track);
  if (iterator == nullptr) return memFullErr;
  Registry::Add(iterator, HandleKind::Iterator);
  *outIterator = iterator;
  return noErr;
}

OSStatus DisposeMusicEventIterator(MusicEventIterator iterator) { return DisposeHandle(iterator); }

OSStatus MusicEventIteratorHasCurrentEvent(MusicEventIterator iterator, Boolean* outHasCurrentEvent) {
  if (!Live(iterator) || outHasCurrentEvent == nullptr) return paramErr;
  // The track may have gone since the iterator was made, so it is looked up again before its
  // events are read. The other iterator calls do the same.
  if (!Live(iterator->track)) return kAudioToolboxErr_TrackNotFound;
  *outHasCurrentEvent = iterator->index < iterator->track->events.size() ? 1 : 0;
  return noErr;
}

OSStatus MusicEventIteratorNextEvent(MusicEventIterator iterator) {
  if (!Live(iterator)) return paramErr;
  if (!Live(iterator->track)) return kAudioToolboxErr_TrackNotFound;
  // The index may move one past the last event and no further. With 3 events, the step from 2 to 3
  // still gives noErr and leaves no current event; the next call gives EndOfTrack.
  if (iterator->index >= iterator->track->events.size()) return kAudioToolboxErr_EndOfTrack;
  ++iterator->index;
  return noErr;
}

OSStatus MusicEventIteratorGetEventInfo(MusicEventIterator iterator, MusicTimeStamp* outTimeStamp,
                                        MusicEventType* outEventType, const void** outEventData,
                                        UInt32* outEventDataSize) {
  if (!Live(iterator)) return paramErr;
  const TBMusicTrack* track = iterator->track;
  if (!Live(track)) return kAudioToolboxErr_TrackNotFound;
  if (iterator->index >= track->events.size()) return kAudioToolboxErr_EndOfTrack;
  const TBMusicTrack::Event& event = track->events[iterator->index];
  // Each output is optional, and a null one is skipped.
  if (outTimeStamp != nullptr) *outTimeStamp = event.beat;
  if (outEventType != nullptr) *outEventType = event.type;
  // The caller gets a pointer to the event's data along with its size; nothing is copied here.
  if (outEventData != nullptr) *outEventData = track->Data(event);
  if (outEventDataSize != nullptr) *outEventDataSize = event.size;
  return noErr;
}

}  // extern "C"
