// Standard MIDI files come from outside (users drop them on the program): every byte string
// must be read or refused without reading out of bounds.
#include <cstddef>
#include <cstdint>

#include "toolbox/MusicPlayer.h"

namespace {

// Visits each event of a track and reads its data twice: by the size the iterator reports, then by
// the length stored inside meta and raw events, so a disagreement between the two shows up as an
// out-of-bounds read.
void Walk(MusicTrack track) {
  MusicEventIterator iterator = nullptr;
  if (NewMusicEventIterator(track, &iterator) != noErr) return;
  Boolean has = 0;
  // Volatile keeps the compiler from dropping reads whose result is not used.
  volatile uint32_t sink = 0;
  while (MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr && has) {
    MusicTimeStamp time;
    MusicEventType type;
    const void* data = nullptr;
    UInt32 size = 0;
    MusicEventIteratorGetEventInfo(iterator, &time, &type, &data, &size);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (UInt32 i = 0; i < size; ++i) sink = sink + bytes[i];  // every byte reported must be readable
    if (type == kMusicEventType_Meta) {
      const auto* meta = static_cast<const MIDIMetaEvent*>(data);
      for (UInt32 i = 0; i < meta->dataLength; ++i) sink = sink + meta->data[i];
    } else if (type == kMusicEventType_MIDIRawData) {
      const auto* raw = static_cast<const MIDIRawData*>(data);
      for (UInt32 i = 0; i < raw->length; ++i) sink = sink + raw->data[i];
    }
    MusicEventIteratorNextEvent(iterator);
  }
  DisposeMusicEventIterator(iterator);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MusicSequence sequence = nullptr;
  if (NewMusicSequence(&sequence) != noErr) return 0;
  CFDataRef bytes = CFDataCreate(nullptr, data, static_cast<CFIndex>(size));
  // A refused file skips the walk but still reaches the releases below.
  if (MusicSequenceLoadSMFData(sequence, bytes) == noErr) {
    UInt32 count = 0;
    MusicSequenceGetTrackCount(sequence, &count);
    for (UInt32 i = 0; i < count; ++i) {
      MusicTrack track = nullptr;
      if (MusicSequenceGetIndTrack(sequence, i, &track) == noErr) Walk(track);
    }
    // The tempo track is fetched by its own call and walked like the others.
    MusicTrack tempo = nullptr;
    MusicSequenceGetTempoTrack(sequence, &tempo);
    Walk(tempo);
    Float64 seconds = 0;
    MusicTimeStamp beats = 0;
    // Converts 1000 beats to seconds and those seconds back to beats, which runs the tempo
    // calculation in both directions; the results are not compared.
    MusicSequenceGetSecondsForBeats(sequence, 1000.0, &seconds);
    MusicSequenceGetBeatsForSeconds(sequence, seconds, &beats);
  }
  CFRelease(bytes);
  DisposeMusicSequence(sequence);
  return 0;
}
