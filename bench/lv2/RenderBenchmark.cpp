// What the LV2 bridge adds to a plug-in's render: mda Piano with 8 notes struck again every
// 100 cycles of 128 frames at 48 kHz, rendered through the toolbox's audio unit calls (the bridge)
// and through lilv straight (the plug-in alone, as a bare host would run it), in the same run.
// The difference per cycle is the bridge's cost.
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "toolbox/AudioUnit.h"
#include "toolbox/Components.h"
#include "toolbox/StringUtf8.h"

namespace {

constexpr UInt32 kFrames = 128;
constexpr double kRate = 48000;
constexpr int kNotes = 8;
constexpr int kStrikeEvery = 100;

// The bridge built beside this program, unless the caller names another folder.
const bool kComponentPathSet = [] { return setenv("KORVANI_COMPONENT_PATH", LV2_COMPONENT_DIR, 0) == 0; }();

// Setup and teardown stay outside the state loop, so an iteration times one render of kFrames, the
// filling of its arguments and, once in 100 passes, the eight note calls.
void BM_Bridge(benchmark::State& state) {
  ComponentDescription looking{kAudioUnitType_MusicDevice, 0, 0, 0, 0};
  Component found = nullptr;
  // The step runs before the test, so c has already moved past the match when the loop ends; found
  // keeps it.
  for (Component c = FindNextComponent(nullptr, &looking); c && !found; c = FindNextComponent(c, &looking)) {
    CFStringRef name = nullptr;
    CopyComponentName(c, &name);
    if (name && TBStringToUtf8(name) == "MDA Piano") found = c;
    if (name) CFRelease(name);
  }
  AudioUnit unit = nullptr;
  if (!found || OpenAComponent(found, &unit) != noErr) return state.SkipWithError("MDA Piano is not listed");
  const Float64 rate = kRate;
  const UInt32 frames = kFrames;
  // Rate and slice limit go in before AudioUnitInitialize, which is where a unit allocates for
  // them.
  AudioUnitSetProperty(unit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &rate, sizeof rate);
  AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames,
                       sizeof frames);
  if (AudioUnitInitialize(unit) != noErr) return state.SkipWithError("MDA Piano does not initialise");
  float left[kFrames], right[kFrames];
  // AudioBufferList declares an array of one AudioBuffer, so the storage adds room for the second
  // channel.
  std::array<Byte, sizeof(AudioBufferList) + sizeof(AudioBuffer)> storage{};
  auto* buffers = reinterpret_cast<AudioBufferList*>(storage.data());
  AudioTimeStamp time{};
  time.mFlags = kAudioTimeStampSampleTimeValid;
  int cycle = 0;
  for (auto _ : state) {
    // True at cycles 0, 100, 200 and so on. The keys are 48, 51 up to 69, at frame offsets 0 to 7;
    // no note-offs are sent.
    if (cycle++ % kStrikeEvery == 0)
      for (int n = 0; n < kNotes; ++n) MusicDeviceMIDIEvent(unit, 0x90, 48 + 3 * n, 100, n);
    // Filled again on each pass, since a render call may change the sizes and pointers in the
    // list.
    buffers->mNumberBuffers = 2;
    buffers->mBuffers[0] = {1, sizeof left, left};
    (&buffers->mBuffers[0])[1] = {1, sizeof right, right};
    AudioUnitRenderActionFlags flags = 0;
    AudioUnitRender(unit, &flags, &time, 0, kFrames, buffers);
    time.mSampleTime += kFrames;
    benchmark::DoNotOptimize(left[0]);
  }
  CloseComponent(unit);
}

// A bare host: URID map, the ports connected once, a MIDI sequence filled each cycle.
std::map<std::string, LV2_URID> gUrids;
// emplace leaves a known URI's entry alone, so the same text gives the same id for the whole run.
// Ids start at 1 because 0 is no valid URID: the first URI gets 1, the next new one 2.
LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) {
  auto [it, added] = gUrids.emplace(uri, static_cast<LV2_URID>(gUrids.size() + 1));
  return it->second;
}

void BM_Direct(benchmark::State& state) {
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  LilvNode* uri = lilv_new_uri(world, "http://drobilla.net/plugins/mda/Piano");
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  if (!plugin) return state.SkipWithError("MDA Piano is not installed");
  LV2_URID_Map map{nullptr, MapUri};
  const LV2_Feature mapFeature{LV2_URID__map, &map};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  LilvInstance* instance = lilv_plugin_instantiate(plugin, kRate, features);
  if (!instance) return state.SkipWithError("MDA Piano does not instantiate");
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  // The plug-in keeps pointers into controls once its ports are connected, so the vector must not
  // be resized after this.
  std::vector<float> controls(ports, 0.0f), mins(ports), maxs(ports), defaults(ports);
  lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
  LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
  LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
  float out[2][kFrames];
  int audioIndex = 0;
  alignas(8) std::array<uint8_t, 8192> midi{};
  auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(midi.data());
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    if (lilv_port_is_a(plugin, port, audio))
      lilv_instance_connect_port(instance, i, out[audioIndex++ % 2]);
    else if (lilv_port_is_a(plugin, port, atom))
      lilv_instance_connect_port(instance, i, seq);
    else {
      // lilv reports NaN for a port without a default; such a port starts at 0.
      controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
      lilv_instance_connect_port(instance, i, &controls[i]);
    }
  }
  lilv_instance_activate(instance);
  const LV2_URID sequence = MapUri(nullptr, LV2_ATOM__Sequence), midiEvent = MapUri(nullptr, LV2_MIDI__MidiEvent);
  int cycle = 0;
  for (auto _ : state) {
    // Makes the sequence empty again, or the events of earlier cycles would be played again and
    // pile up. The size counts what follows the atom header, so an empty sequence has the 8 bytes
    // of its body.
    seq->atom.type = sequence;
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body = {0, 0};
    if (cycle++ % kStrikeEvery == 0)
      for (int n = 0; n < kNotes; ++n) {
        // An event is its header with the MIDI bytes straight after it: 16 + 3 = 19 bytes, padded
        // to 24 when appended. Eight notes bring the atom size to 8 + 8 * 24 = 200.
        struct {
          LV2_Atom_Event event;
          uint8_t bytes[3];
        } note{{{static_cast<int64_t>(n)}, {3, midiEvent}}, {0x90, static_cast<uint8_t>(48 + 3 * n), 100}};
        // The capacity leaves out the atom header, as atom.size does: 8192 - 8 = 8184 bytes.
        lv2_atom_sequence_append_event(seq, midi.size() - sizeof(LV2_Atom), &note.event);
      }
    lilv_instance_run(instance, kFrames);
    benchmark::DoNotOptimize(out[0][0]);
  }
  // The instance is deactivated before it is freed, and the world goes last because the nodes and
  // the plug-in belong to it.
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
  lilv_node_free(atom);
  lilv_node_free(audio);
  lilv_node_free(uri);
  lilv_world_free(world);
}

BENCHMARK(BM_Direct)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Bridge)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
