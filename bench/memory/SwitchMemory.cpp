// Switches the instrument of the host object (the program's own, headless, on the Null Output)
// between two instruments, as a choice from the Instrument menu does, and prints the private
// memory (RssAnon, kB) after every switch. The switches come from a timer of the application's
// event loop, as a user's would, so that what the toolbox frees later in the loop is freed.
//   switch_memory [--switches N] "<first instrument>" "<second instrument>"
// Prints "switch=<n> rss_anon_kb=<kB>" per switch, then for each instrument
// "instrument=<1|2> settled_kb=... last_kb=... growth_kb=...": RssAnon while it plays, from the
// first round trip on (what a first use allocates once, caches and the allocator's arenas, is
// not a leak) to its last turn.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "host/MusicDeviceHosting.h"
#include "toolbox/Events.h"

namespace {

long RssAnonKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return -1;
}

SInt32 IndexNamed(MusicDeviceHosting& host, const std::string& name) {
  const InstrumentMenu& list = host.Instrument().List();
  for (SInt32 i = 0; i < list.Count(); ++i)
    if (list.Name(i) == name) return i;
  return -1;
}

// A quarter of a second between switches, as a quick user's: padthv1 computes its wave tables on a
// thread of its own after it is made, and is freed under that thread when it goes sooner.
constexpr EventTimerInterval kInterval = 0.25;

struct Run {
  MusicDeviceHosting* host;
  SInt32 a, b;
  int switches;
  int done = 0;
  long settled[2] = {0, 0};  // each instrument's after the first round trip
  long last[2] = {0, 0};
};

void Switch(EventLoopTimerRef, void* data) {
  Run& run = *static_cast<Run*>(data);
  const SInt32 to = run.done % 2 == 0 ? run.a : run.b;
  if (!run.host->HandleCommand(kHostInstrumentCommandBase + static_cast<UInt32>(to))) _exit(1);
  const long now = RssAnonKb();
  const int side = run.done % 2;
  if (run.done == 2 + side) run.settled[side] = now;
  run.last[side] = now;
  std::printf("switch=%d rss_anon_kb=%ld\n", run.done, now);
  if (run.done++ < run.switches) return;
  for (int i = 0; i < 2; ++i)
    std::printf("instrument=%d settled_kb=%ld last_kb=%ld growth_kb=%ld\n", i + 1, run.settled[i], run.last[i],
                run.last[i] - run.settled[i]);
  std::fflush(stdout);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  int switches = 50;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--switches") == 0) {
    switches = std::atoi(argv[2]);
    first = 3;
  }
  if (argc - first != 2) {
    std::fprintf(stderr, "usage: switch_memory [--switches N] <first instrument> <second instrument>\n");
    return 2;
  }
  setenv("KORVANI_AUDIO_BACKENDS", "null", 0);
  setenv("KORVANI_MIDI_BACKENDS", "virtual", 0);
  setenv("KORVANI_NO_DIALOGS", "1", 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto* host = new MusicDeviceHosting;  // never deleted: the application object ends the process
  host->Start({{}, false, false});
  const SInt32 a = IndexNamed(*host, argv[first]), b = IndexNamed(*host, argv[first + 1]);
  if (a < 0 || b < 0) {
    std::fprintf(stderr, "switch_memory: \"%s\" is not in the Instrument menu\n", argv[a < 0 ? first : first + 1]);
    return 1;
  }
  static Run run{host, a, b, switches};
  EventLoopTimerRef timer = nullptr;
  InstallEventLoopTimer(GetMainEventLoop(), kInterval, kInterval, NewEventLoopTimerUPP(Switch), &run, &timer);
  RunApplicationEventLoop();
  return 1;
}
