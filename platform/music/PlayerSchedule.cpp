/*
 * Flattens the tracks of a sequence into one time-ordered list of raw MIDI messages, each tagged
 * with the index of the audio unit that receives it. Build resolves a track's node to a unit
 * through the graph, turns beats into seconds with the sequence's tempo, and sorts the result. The
 * sample rate and the sounding counters come last because they depend on the units found. IndexAt
 * relies on the order Build leaves, and GraphSampleRate gives the rate without building a
 * schedule.
 */
#include "music/PlayerSchedule.h"

#include <algorithm>

#include "music/MusicSequenceData.h"

namespace tb::music {
namespace {

// Takes the first match in the graph's index order and skips nodes that cannot be read. Callers
// must test found, since the returned 0 says nothing by itself.
AUNode FirstMusicDevice(AUGraph graph, bool& found) {
  UInt32 count = 0;
  found = false;
  if (AUGraphGetNodeCount(graph, &count) != noErr) return 0;
  for (UInt32 i = 0; i < count; ++i) {
    AUNode node;
    ComponentDescription description{};
    if (AUGraphGetIndNode(graph, i, &node) != noErr) continue;
    if (AUGraphGetNodeInfo(graph, node, &description, nullptr, nullptr, nullptr) != noErr) continue;
    if (description.componentType == kAudioUnitType_MusicDevice) {
      found = true;
      return node;
    }
  }
  return 0;
}

// The rate the graph renders at: its output unit's, else the destination's.
double RateOfGraph(AUGraph graph, AudioUnit fallbackUnit) {
  UInt32 count = 0;
  AudioStreamBasicDescription format{};
  UInt32 size = sizeof format;
  if (AUGraphGetNodeCount(graph, &count) == noErr) {
    for (UInt32 i = 0; i < count; ++i) {
      AUNode node;
      ComponentDescription description{};
      AudioUnit unit = nullptr;
      if (AUGraphGetIndNode(graph, i, &node) != noErr) continue;
      if (AUGraphGetNodeInfo(graph, node, &description, nullptr, nullptr, &unit) != noErr) continue;
      if (description.componentType != kAudioUnitType_Output || unit == nullptr) continue;
      // The size is an in-out argument, so it is set again before each query in case an earlier
      // one changed it.
      size = sizeof format;
      if (AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, &size) ==
              noErr &&
          format.mSampleRate > 0) {
        return format.mSampleRate;
      }
    }
  }
  size = sizeof format;
  if (fallbackUnit != nullptr &&
      AudioUnitGetProperty(fallbackUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, &size) ==
          noErr &&
      format.mSampleRate > 0) {
    return format.mSampleRate;
  }
  return 44100.0;
}

}  // namespace

// The result is not null even without a graph: it is then an empty schedule at the default rate.
std::unique_ptr<PlayerSchedule> PlayerSchedule::Build(const TBMusicSequence& sequence) {
  auto schedule = std::make_unique<PlayerSchedule>();
  if (sequence.graph == nullptr) return schedule;
  bool haveDefault = false;
  const AUNode defaultNode = FirstMusicDevice(sequence.graph, haveDefault);
  // Note-offs sort before other messages at the same time, so that a repeated key sounds again.
  std::vector<std::pair<ScheduledMessage, bool>> timed;
  for (const auto& track : sequence.tracks) {
    AUNode node = track->destNode;
    if (!track->hasDestNode) {
      if (!haveDefault) continue;
      node = defaultNode;
    }
    AudioUnit unit = nullptr;
    // A track whose node has no unit is left out, and the other tracks still play.
    if (AUGraphGetNodeInfo(sequence.graph, node, nullptr, nullptr, nullptr, &unit) != noErr || unit == nullptr) {
      continue;
    }
    // Tracks that share a unit share one index. When the unit is new, the distance to end() is the
    // old size, which is the index push_back is about to give it. It must be computed first,
    // because push_back can invalidate the iterator.
    auto known = std::find(schedule->units.begin(), schedule->units.end(), unit);
    const auto unitIndex = static_cast<uint32_t>(known - schedule->units.begin());
    if (known == schedule->units.end()) schedule->units.push_back(unit);
    for (const auto& event : track->events) {
      const void* data = track->Data(event);
      if (event.type == kMusicEventType_MIDINoteMessage) {
        const auto* note = static_cast<const MIDINoteMessage*>(data);
        const auto status = static_cast<uint8_t>(note->channel & 0x0F);
        // The channel goes into the low four bits of the status: channel 2, key 60, velocity 100
        // becomes 0x92, 60, 100.
        timed.push_back({{sequence.tempo.SecondsForBeats(event.beat), unitIndex, static_cast<uint8_t>(0x90 | status),
                          static_cast<uint8_t>(note->note & 0x7F), static_cast<uint8_t>(note->velocity & 0x7F)},
                         false});
        // The flag moves a note-off ahead at equal times. If one note ends at beat 1 and the same
        // key starts again there, the off is sent before the new on.
        timed.push_back({{sequence.tempo.SecondsForBeats(event.endBeat), unitIndex, static_cast<uint8_t>(0x80 | status),
                          static_cast<uint8_t>(note->note & 0x7F), static_cast<uint8_t>(note->releaseVelocity & 0x7F)},
                         event.endBeat > event.beat});  // a zero-length note still ends after it starts
      } else if (event.type == kMusicEventType_MIDIChannelMessage) {
        const auto* message = static_cast<const MIDIChannelMessage*>(data);
        if (message->status < 0x80 || message->status >= 0xF0) continue;
        if ((message->status & 0xF0) == 0xC0 && !sequence.playsProgramChanges) continue;
        timed.push_back({{sequence.tempo.SecondsForBeats(event.beat), unitIndex, message->status,
                          static_cast<uint8_t>(message->data1 & 0x7F), static_cast<uint8_t>(message->data2 & 0x7F)},
                         false});
      }
    }
  }
  // The sort must be stable: messages with equal time and flag keep their track and event order,
  // which also keeps a zero-length note's on before its off.
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) {
    if (a.first.seconds != b.first.seconds) return a.first.seconds < b.first.seconds;
    return a.second && !b.second;
  });
  schedule->messages.reserve(timed.size());
  for (const auto& entry : timed) schedule->messages.push_back(entry.first);
  schedule->sampleRate = RateOfGraph(sequence.graph, schedule->units.empty() ? nullptr : schedule->units[0]);
  // One counter per unit, channel and key, so two units need 2 * 16 * 128 = 4096.
  schedule->sounding.assign(schedule->units.size() * 16 * 128, 0);
  return schedule;
}

double PlayerSchedule::GraphSampleRate(const TBMusicSequence& sequence) {
  if (sequence.graph == nullptr) return 44100.0;
  bool found = false;
  const AUNode node = FirstMusicDevice(sequence.graph, found);
  AudioUnit unit = nullptr;
  if (found) AUGraphGetNodeInfo(sequence.graph, node, nullptr, nullptr, nullptr, &unit);
  return RateOfGraph(sequence.graph, unit);
}

// A binary search over the sorted list. With messages at 0, 0.5, 0.5 and 1 s, asking for 0.5 gives
// 1, the first of the equals, and asking for 2 gives 4, which is messages.size() and not a valid
// index.
size_t PlayerSchedule::IndexAt(double seconds) const {
  auto it = std::lower_bound(messages.begin(), messages.end(), seconds,
                             [](const ScheduledMessage& m, double t) { return m.seconds < t; });
  return static_cast<size_t>(it - messages.begin());
}

}  // namespace tb::music
