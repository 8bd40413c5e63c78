// Tempo for plug-ins: an instrument whose input takes time:Position gets JACK transport's
// position, tempo, bar and beat from the timebase master of a private server. Run with a test
// instrument that writes its input on its notify output: this program runs again with its bundle
// on the LV2 path.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <lv2/atom/util.h>
#include <lv2/time/time.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "Lv2Fixture.h"
#include "Lv2Unit.h"
#include "backends/Backends.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "toolbox/Transport.h"

namespace {

using testsupport::JackServer;
using testsupport::WaitFor;

constexpr double kBpm = 140;

// A timebase master of the test's own, as a DAW would be: 140 beats per minute in 3/4, 1920
// ticks per beat, from bar 1.
struct TimebaseMaster {
  jack_client_t* client = nullptr;

  static void Fill(jack_transport_state_t, jack_nframes_t, jack_position_t* position, int, void*) {
    const double beats = static_cast<double>(position->frame) / position->frame_rate * kBpm / 60.0;
    position->valid = JackPositionBBT;
    position->beats_per_minute = kBpm;
    position->beats_per_bar = 3;
    position->beat_type = 4;
    position->ticks_per_beat = 1920;
    const auto whole = static_cast<int32_t>(std::floor(beats));
    position->bar = whole / 3 + 1;
    position->beat = whole % 3 + 1;
    position->tick = static_cast<int32_t>((beats - whole) * 1920);
    position->bar_start_tick = 0;
  }
};

struct Position {
  float speed = -1, bpm = 0, beatsPerBar = 0, barBeat = -1;
  int64_t bar = -1, frame = -1;
};

// The bridge's URIDs, as the test instrument got its map (the component carries its own).
struct HostMap {
  const LV2_URID_Map* map = nullptr;
  LV2_URID Map(const char* uri) const { return map->map(map->handle, uri); }
};

HostMap EchoMap() {
  HostMap host;
  if (void* library = dlopen(LV2_ECHO_PLUGIN, RTLD_NOW | RTLD_NOLOAD))
    if (auto* map = static_cast<const LV2_URID_Map* const*>(dlsym(library, "korvani_echo_map"))) host.map = *map;
  return host;
}

// The last time:Position among the events the plug-in wrote on its notify output.
std::optional<Position> LastPosition(lv2bridge::Lv2Unit& bridge) {
  const HostMap map = EchoMap();
  if (!map.map) return std::nullopt;
  const LV2_URID object = map.Map(LV2_ATOM__Object), position = map.Map(LV2_TIME__Position);
  std::optional<Position> last;
  uint32_t port = 0;
  std::vector<uint8_t> atom;
  while (bridge.exchange().TakeAtomOutput(&port, &atom)) {
    const auto* header = reinterpret_cast<const LV2_Atom_Object*>(atom.data());
    if (header->atom.type != object || header->body.otype != position) continue;
    const LV2_Atom *frame = nullptr, *speed = nullptr, *bpm = nullptr, *bar = nullptr, *barBeat = nullptr,
                   *beatsPerBar = nullptr;
    lv2_atom_object_get(header, map.Map(LV2_TIME__frame), &frame, map.Map(LV2_TIME__speed), &speed,
                        map.Map(LV2_TIME__beatsPerMinute), &bpm, map.Map(LV2_TIME__bar), &bar,
                        map.Map(LV2_TIME__barBeat), &barBeat, map.Map(LV2_TIME__beatsPerBar), &beatsPerBar, 0);
    Position p;
    if (frame) p.frame = reinterpret_cast<const LV2_Atom_Long*>(frame)->body;
    if (speed) p.speed = reinterpret_cast<const LV2_Atom_Float*>(speed)->body;
    if (bpm) p.bpm = reinterpret_cast<const LV2_Atom_Float*>(bpm)->body;
    if (bar) p.bar = reinterpret_cast<const LV2_Atom_Long*>(bar)->body;
    if (barBeat) p.barBeat = reinterpret_cast<const LV2_Atom_Float*>(barBeat)->body;
    if (beatsPerBar) p.beatsPerBar = reinterpret_cast<const LV2_Atom_Float*>(beatsPerBar)->body;
    last = p;
  }
  return last;
}

void Inner() {
  std::unique_ptr<JackServer> server = JackServer::Start(48000, 128);
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->ResetAudioHardwareWithServer()) << "no connection to the test server";
  ASSERT_TRUE(tb::backends::ProcessJack()->Get()) << "the toolbox has no JACK client";

  TimebaseMaster master;
  master.client = jack_client_open("timebase", JackNoStartServer, nullptr);
  ASSERT_NE(master.client, nullptr);
  ASSERT_EQ(jack_set_timebase_callback(master.client, 0, &TimebaseMaster::Fill, nullptr), 0);
  ASSERT_EQ(jack_activate(master.client), 0);

  lv2test::Unit unit(lv2test::FindInstrument("Korvani Echo"));
  ASSERT_TRUE(unit) << "the test instrument is not listed";
  lv2bridge::Lv2Unit* bridge = nullptr;
  UInt32 size = sizeof bridge;
  ASSERT_EQ(
      AudioUnitGetProperty(unit.get(), lv2bridge::kLv2Property_UnitObject, kAudioUnitScope_Global, 0, &bridge, &size),
      noErr);
  bridge->exchange().ListenToAtomOutputs(true);

  // Stopped at frame 0: speed 0, bar 0 (LV2 counts bars from 0), the master's tempo.
  ASSERT_TRUE(WaitFor(
      [] {
        TBTransportPosition p{};
        return TBTransportGetPosition(&p) && p.hasBarBeat;
      },
      10));
  unit.RenderBlock();
  std::optional<Position> stopped = LastPosition(*bridge);
  ASSERT_TRUE(stopped) << "no time:Position reached the plug-in";
  EXPECT_EQ(stopped->speed, 0.0f);
  EXPECT_FLOAT_EQ(stopped->bpm, kBpm);
  EXPECT_EQ(stopped->bar, 0);
  EXPECT_FLOAT_EQ(stopped->beatsPerBar, 3.0f);
  unit.RenderBlock();
  EXPECT_FALSE(LastPosition(*bridge)) << "an unchanged position is not sent again";

  // Located to bar 5 (12 beats in: 4 bars of 3) and rolling.
  const auto bar5 = static_cast<jack_nframes_t>(std::lround(12 * 60.0 / kBpm * 48000));
  jack_transport_locate(master.client, bar5);
  jack_transport_start(master.client);
  std::optional<Position> rolling;
  ASSERT_TRUE(WaitFor(
      [&] {
        unit.RenderBlock();
        if (std::optional<Position> p = LastPosition(*bridge)) rolling = p;
        // JACK may roll a cycle from the old place before the locate is taken, and the master's
        // bar follows the frame a cycle later: wait for the new place.
        return rolling && rolling->speed == 1.0f && rolling->frame >= static_cast<int64_t>(bar5) && rolling->bar >= 4;
      },
      10))
      << "no rolling position reached the plug-in";
  EXPECT_FLOAT_EQ(rolling->bpm, kBpm);
  EXPECT_GE(rolling->bar, 4) << "bar " << rolling->bar;
  EXPECT_GE(rolling->frame, static_cast<int64_t>(bar5));
  jack_transport_stop(master.client);
  jack_client_close(master.client);
  tb::backends::ProcessJack()->Shutdown();
}

TEST(TimePositionTest, AnInstrumentThatTakesTimePositionGetsTheTransportsTempoAndBar) {
  if (std::getenv("KORVANI_LV2_TIME_INNER")) {
    Inner();
    return;
  }
  if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
  testsupport::TempDir dir;
  lv2test::WriteEchoBundle(dir.path(), "", true);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("KORVANI_LV2_TIME_INNER", "1", 1);
    setenv("KORVANI_AUDIO_BACKENDS", "jack", 1);
    setenv("LV2_PATH", ("/usr/lib/lv2:" + dir.path()).c_str(), 1);
    execl("/proc/self/exe", "test_lv2", "--gtest_filter=TimePositionTest.*", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the run with the test instrument failed (output above)";
}

}  // namespace
