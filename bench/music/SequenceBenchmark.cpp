// Music services benchmarks.
//   Load/1MB: MusicSequenceLoadSMFData on a generated 1 MB format 1 file (16 tracks, running
//     status, controllers, tempo changes); also from disk through MusicSequenceLoadSMF.
//   PlayerTiming: a file of many notes with tempo changes plays on a test device into the
//     test instrument; every message's arrival frame is compared with its due frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "music/SmfBuilder.h"
#include "support/TestInstrument.h"
#include "toolbox/AUGraph.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/MusicPlayer.h"
#include "toolbox/testing/TestingAudio.h"

using namespace musictest;

namespace {

// A format 1 file: a conductor track with tempo changes and 16 note tracks.
Bytes GenerateFile(int notesPerTrack) {
  // Track 0 is the conductor; tracks 1 to 16 play on channels 0 to 15.
  std::vector<TrackWriter> tracks(17);
  uint32_t tempo = 500000;
  // Tempo is in microseconds per quarter note, so it alternates between 120 and 150 beats a
  // minute. At 480 ticks a quarter, 1920 ticks put a change every 4 beats, the first at tick 0 and
  // the last at 63 * 1920 = 120960.
  for (int i = 0; i < 64; ++i) {
    tracks[0].Tempo(i == 0 ? 0 : 1920, tempo);
    tempo = tempo == 500000 ? 400000 : 500000;
  }
  tracks[0].End();
  for (int t = 1; t <= 16; ++t) {
    TrackWriter& w = tracks[t];
    const auto channel = static_cast<uint8_t>(t - 1);
    w.Meta(0, 0x03, {'T', 'r', 'a', 'c', 'k'}).Event(0, {static_cast<uint8_t>(0xC0 | channel), 5});
    // This event spells out the note-on status that the two-byte events in the loop rely on as
    // running status.
    w.Event(0, {static_cast<uint8_t>(0x90 | channel), 60, 100});
    for (int n = 0; n < notesPerTrack; ++n) {
      // Keys stay within 36 to 95 and climb by 5, repeating after 12 notes. Adding 59 to n is the
      // same as taking 1 away, as 59 * 5 = 295 is 5 short of a multiple of 60. For t = 1 and n =
      // 1, key is 42 and previous is 37, the key of n = 0.
      const auto key = static_cast<uint8_t>(36 + (n * 5 + t) % 60);
      const auto previous = static_cast<uint8_t>(36 + ((n + 59) * 5 + t) % 60);
      // Running status: note-off as velocity 0, next note-on, a controller now and then.
      w.Event(static_cast<uint32_t>(13 + (n * 7 + t) % 29), {previous, 0}).Event(0, {key, 90});
      // The controller's status byte ends the note-on running status, so the line below has to
      // state 0x90 again before the next pass can leave it out.
      if (n % 8 == 0) w.Event(3, {static_cast<uint8_t>(0xB0 | channel), 1, static_cast<uint8_t>(n % 128)});
      // Strikes the key that is already down once more, at velocity 1, and releases it a tick
      // later. This puts a repeated strike of one key at nearly the same time into the file, and
      // the player has to cope with it.
      if (n % 8 == 0) w.Event(0, {static_cast<uint8_t>(0x90 | channel), key, 1}).Event(1, {key, 0});
    }
    w.End(100);
  }
  return Smf(1, 480, tracks);
}

// Scales the note count by the size of a 1000-note sample. A sample of 100000 bytes would give
// 1000 * 1048576 / 100000 = 10485 notes for 1 MB. The result is approximate, because headers and
// tempo events don't grow with the notes.
Bytes FileOfAbout(size_t bytes) {
  const int notes = 1000;
  const Bytes sample = GenerateFile(notes);
  return GenerateFile(static_cast<int>(notes * static_cast<double>(bytes) / static_cast<double>(sample.size())));
}

// Times creating a sequence and parsing the file into it; the track count and the disposal fall in
// the paused part. The file is generated once, before the loop.
void LoadFromMemory(benchmark::State& state) {
  const Bytes file = FileOfAbout(1 << 20);
  CFDataRef data = CFDataCreate(nullptr, file.data(), static_cast<CFIndex>(file.size()));
  // Holds the track count of the latest pass, reported as "tracks", and not a number of events.
  size_t events = 0;
  for (auto _ : state) {
    MusicSequence sequence = nullptr;
    NewMusicSequence(&sequence);
    if (MusicSequenceLoadSMFData(sequence, data) != noErr) state.SkipWithError("the file was refused");
    state.PauseTiming();
    UInt32 count = 0;
    MusicSequenceGetTrackCount(sequence, &count);
    events = count;
    DisposeMusicSequence(sequence);
    state.ResumeTiming();
  }
  CFRelease(data);
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["tracks"] = static_cast<double>(events);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(LoadFromMemory)->Name("Load/1MB/memory")->Unit(benchmark::kMillisecond);

// As LoadFromMemory, but each pass goes through the FSSpec, so opening and reading the file are
// part of the measured time.
void LoadFromDisk(benchmark::State& state) {
  const Bytes file = FileOfAbout(1 << 20);
  char path[] = "/tmp/korvani-bench-XXXXXX.mid";
  // The 4 is the length of ".mid", which mkstemps must leave in place. It writes the chosen name
  // into path, so path has to be a writable array.
  const int fd = mkstemps(path, 4);
  if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    state.SkipWithError("cannot write the file");
    return;
  }
  close(fd);
  FSSpec spec{};
  FSMakeFSSpecFromPath(reinterpret_cast<const UInt8*>(path), &spec);
  for (auto _ : state) {
    MusicSequence sequence = nullptr;
    NewMusicSequence(&sequence);
    if (MusicSequenceLoadSMF(sequence, &spec) != noErr) state.SkipWithError("the file was refused");
    state.PauseTiming();
    DisposeMusicSequence(sequence);
    state.ResumeTiming();
  }
  unlink(path);
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(LoadFromDisk)->Name("Load/1MB/file")->Unit(benchmark::kMillisecond);

// A message expected from the player: its frame counted from the start of play, its status with
// the channel in the low bits, and its key. A note gives two of these.
struct Due {
  int64_t frame;
  uint8_t status, key;
};

// Plays the file once through and measures every message's distance from its due frame.
void PlayerTiming(benchmark::State& state) {
  const double rate = 48000;
  const UInt32 cycle = static_cast<UInt32>(state.range(0));
  // Both variables are set, over any value from the caller, before the hardware reset, so that the
  // lookup by name below finds a Bench device whose buffer is this run's cycle.
  setenv("KORVANI_AUDIO_BACKENDS", "test", 1);
  const std::string devices = R"([{"name":"Bench","rate":48000,"buffer":)" + std::to_string(cycle) + "}]";
  setenv("KORVANI_TEST_AUDIO_DEVICES", devices.c_str(), 1);
  TBResetAudioHardware();
  // The function runs once per cycle size in one process, and the registration outlasts a run, so
  // the static keeps the list from being registered again.
  static bool registered = false;
  if (!registered) TBRegisterComponentList(testsupport::testinstrument::InProcessList());
  registered = true;
  const Bytes file = GenerateFile(600);  // 16 x 600 notes, 64 tempo changes
  double worst = 0, sum = 0;
  int64_t measured = 0;
  for (auto _ : state) {
    AudioDeviceID device = TBFindAudioDeviceNamed("Bench");
    AUGraph graph = nullptr;
    AUNode outputNode = 0, instrumentNode = 0;
    AudioUnit output = nullptr, instrument = nullptr;
    const ComponentDescription outputDesc{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                          kAudioUnitManufacturer_Apple, 0, 0};
    NewAUGraph(&graph);
    AUGraphNewNode(graph, &outputDesc, 0, nullptr, &outputNode);
    AUGraphNewNode(graph, &testsupport::kTestInstrument, 0, nullptr, &instrumentNode);
    // The units exist once the graph is open, so they are fetched after this. The device is chosen
    // before the graph is initialised and started.
    AUGraphOpen(graph);
    AUGraphGetNodeInfo(graph, outputNode, nullptr, nullptr, nullptr, &output);
    AUGraphGetNodeInfo(graph, instrumentNode, nullptr, nullptr, nullptr, &instrument);
    AudioUnitSetProperty(output, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device,
                         sizeof device);
    AUGraphConnectNodeInput(graph, instrumentNode, 0, outputNode, 0);
    AUGraphInitialize(graph);
    if (AUGraphStart(graph) != noErr) {
      state.SkipWithError("the graph does not start on the test device");
      break;
    }
    MusicSequence sequence = nullptr;
    NewMusicSequence(&sequence);
    CFDataRef data = CFDataCreate(nullptr, file.data(), static_cast<CFIndex>(file.size()));
    MusicSequenceLoadSMFData(sequence, data);
    CFRelease(data);
    // The graph is attached before the loop below names one of its nodes as each track's
    // destination.
    MusicSequenceSetAUGraph(sequence, graph);
    UInt32 count = 0;
    MusicSequenceGetTrackCount(sequence, &count);
    std::vector<Due> due;
    for (UInt32 i = 0; i < count; ++i) {
      MusicTrack track = nullptr;
      MusicSequenceGetIndTrack(sequence, i, &track);
      MusicTrackSetDestNode(track, instrumentNode);
      MusicEventIterator it = nullptr;
      NewMusicEventIterator(track, &it);
      Boolean has = 0;
      while (MusicEventIteratorHasCurrentEvent(it, &has) == noErr && has) {
        MusicTimeStamp beat;
        MusicEventType type;
        const void* event;
        MusicEventIteratorGetEventInfo(it, &beat, &type, &event, nullptr);
        if (type == kMusicEventType_MIDINoteMessage) {
          const auto* note = static_cast<const MIDINoteMessage*>(event);
          // The sequence's own tempo map turns beats into seconds. With 0.5 s a beat up to beat 4
          // and 0.4 s after it, beat 5 falls at 2.4 s, frame 115200. The end is converted as a
          // beat of its own, since a tempo change may lie inside the note.
          Float64 on = 0, off = 0;
          MusicSequenceGetSecondsForBeats(sequence, beat, &on);
          MusicSequenceGetSecondsForBeats(sequence, beat + note->duration, &off);
          due.push_back({std::llround(on * rate), static_cast<uint8_t>(0x90 | note->channel), note->note});
          // The release is expected as a 0x80 message, although the file writes it as a note-on
          // with velocity 0.
          due.push_back({std::llround(off * rate), static_cast<uint8_t>(0x80 | note->channel), note->note});
        }
        MusicEventIteratorNextEvent(it);
      }
      DisposeMusicEventIterator(it);
    }
    MusicPlayer player = nullptr;
    NewMusicPlayer(&player);
    MusicPlayerSetSequence(player, sequence);
    std::vector<float> out(cycle * 2);
    TBTestDeviceRender(device, cycle, out.data());  // the stream runs a cycle before play starts
    MusicPlayerStart(player);
    // One cycle was rendered before play began, so frame 0 of the music is frame `cycle` of the
    // stream. With a cycle of 64, a message recorded at 24064 counts as 24000.
    const int64_t start = cycle;
    Boolean playing = 1;
    // The test device moves on only when rendered by hand here, so the music runs as fast as the
    // machine allows and not in real time.
    while (playing) {
      TBTestDeviceRender(device, cycle, out.data());
      MusicPlayerIsPlaying(player, &playing);
    }
    TBTestDeviceRender(device, cycle, out.data());  // the last messages reach the unit
    UInt32 size = 0;
    Boolean writable = 0;
    AudioUnitGetPropertyInfo(instrument, testsupport::kTestInstrumentProperty_Messages, kAudioUnitScope_Global, 0,
                             &size, &writable);
    std::vector<testsupport::ReceivedMessage> got(size / sizeof(testsupport::ReceivedMessage));
    AudioUnitGetProperty(instrument, testsupport::kTestInstrumentProperty_Messages, kAudioUnitScope_Global, 0,
                         got.data(), &size);
    // The get call writes back the size it filled, so the vector is cut to the messages really
    // delivered.
    got.resize(size / sizeof(testsupport::ReceivedMessage));
    // Pair each due message with the nearest recorded one of the same kind, channel and key.
    std::multimap<std::pair<int, int>, int64_t> arrived;
    for (const auto& m : got) arrived.insert({{m.status, m.data1}, m.frame - start});
    int64_t missing = 0;
    for (const Due& d : due) {
      auto range = arrived.equal_range({d.status, d.key});
      if (range.first == range.second) {
        // A note-off the player left out: its key was struck again before it (same frame).
        ++missing;
        continue;
      }
      // With a message due at 24000 and arrivals at 23990 and 24003, the distances are 10 and 3,
      // so the second is taken. On a tie the earlier entry stays.
      auto best = range.first;
      for (auto it = range.first; it != range.second; ++it) {
        if (std::llabs(it->second - d.frame) < std::llabs(best->second - d.frame)) best = it;
      }
      const double error = static_cast<double>(std::llabs(best->second - d.frame));
      worst = std::max(worst, error);
      sum += error;
      ++measured;
      // An arrival is used up by its match, so two due messages can't both claim it and hide a
      // lost one.
      arrived.erase(best);
    }
    state.counters["messages"] = static_cast<double>(due.size());
    state.counters["recorded"] = static_cast<double>(got.size());
    state.counters["unmatched"] = static_cast<double>(missing);
    // Torn down from the user to the used: the player refers to the sequence, and the sequence to
    // the graph.
    DisposeMusicPlayer(player);
    DisposeMusicSequence(sequence);
    AUGraphStop(graph);
    DisposeAUGraph(graph);
  }
  state.counters["max_error_frames"] = worst;
  // With nothing matched the mean is given as 0, to avoid dividing by zero; "unmatched" tells that
  // case apart from perfect timing.
  state.counters["mean_error_frames"] = measured > 0 ? sum / static_cast<double>(measured) : 0;
}
BENCHMARK(PlayerTiming)
    ->Name("PlayerTiming")
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
