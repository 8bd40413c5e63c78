// The one JACK client moved between two servers on the dummy driver, as choosing a server from
// the Audio Output menu does: the output unit of a playing graph is given the other server's
// device, back and forth. For each move it measures the time from the choice until the call
// returns (the client closed on the old server, opened and activated on the new one, the ports
// registered and connected to its playback ports) and until the first cycle is rendered there;
// each move is checked with jack_lsp (not timed). It also times one look at the running servers
// (the scan the device list makes once a second).
//   bench_jack_move [--moves 20] [--scans 2000]
// Prints one line of figures; exits 1 when a move failed or its ports were not there.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../audio/SilentUnit.h"
#include "jack/JackServers.h"
#include "backends/Backends.h"
#include "toolbox/AUGraph.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/AudioMonitor.h"

namespace {

double NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

void Sleep(double ms) {
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(static_cast<long long>(ms * 1e6) % 1000000000LL)};
  nanosleep(&pause, nullptr);
}

pid_t StartServer(const std::string& name) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (FILE* out = fopen("/dev/null", "w")) {
      dup2(fileno(out), STDOUT_FILENO);
      dup2(fileno(out), STDERR_FILENO);
    }
    execlp("jackd", "jackd", "-R", "-t", "10000", "-n", name.c_str(), "-d", "dummy", "-r", "48000", "-p", "128",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// What jack_lsp -c says of the server: its ports, each followed by its connections.
std::string Listing(const std::string& server) {
  std::string text;
  const std::string command = "JACK_DEFAULT_SERVER='" + server + "' jack_lsp -c 2>/dev/null";
  if (FILE* tool = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, tool)) > 0) text.append(buffer, n);
    pclose(tool);
  }
  return text;
}

bool OutputsConnected(const std::string& server) {
  const std::string text = Listing(server);
  return text.find("korvani:out_1\n   system:playback_1\n") != std::string::npos &&
         text.find("korvani:out_2\n   system:playback_2\n") != std::string::npos;
}

bool Gone(const std::string& server) { return Listing(server).find("korvani:") == std::string::npos; }

UInt64 Cycles(AudioUnit output) {
  TBOutputMeters meters{};
  TBOutputUnitGetMeters(output, &meters);
  return meters.cycles;
}

double At(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int moves = 20, scans = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--moves") == 0)
      moves = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--scans") == 0)
      scans = std::atoi(argv[i + 1]);
  }
  const std::string names[2] = {"korvani-bench-move-" + std::to_string(getpid()) + "-a",
                                "korvani-bench-move-" + std::to_string(getpid()) + "-b"};
  setenv("JACK_NO_START_SERVER", "1", 1);
  setenv("JACK_DEFAULT_SERVER", names[0].c_str(), 1);
  setenv("KORVANI_JACK_SERVERS", names[1].c_str(), 1);
  setenv("KORVANI_AUDIO_BACKENDS", "jack,null", 1);
  const pid_t servers[2] = {StartServer(names[0]), StartServer(names[1])};
  auto stopServers = [&] {
    for (pid_t server : servers) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  };
  for (double giveUp = NowMs() + 15000; NowMs() < giveUp;) {
    const std::vector<std::string> running = tb::jack::RunningServers();
    if (std::count(running.begin(), running.end(), names[0]) && std::count(running.begin(), running.end(), names[1]))
      break;
    Sleep(20);
  }
  Sleep(300);  // both take clients

  silentunit::Register();
  ComponentDescription outputDescription{'auou', 'ahal', 'appl', 0, 0}, silent = silentunit::kDescription;
  AUGraph graph;
  AUNode outputNode, instrumentNode;
  OSStatus status = NewAUGraph(&graph);
  if (!status) status = AUGraphNewNode(graph, &outputDescription, 0, nullptr, &outputNode);
  if (!status) status = AUGraphOpen(graph);
  if (!status) status = AUGraphInitialize(graph);
  if (!status) status = AUGraphNewNode(graph, &silent, 0, nullptr, &instrumentNode);
  if (!status) status = AUGraphConnectNodeInput(graph, instrumentNode, 0, outputNode, 0);
  if (!status) status = AUGraphStart(graph);
  AudioUnit output = nullptr;
  if (!status) status = AUGraphGetNodeInfo(graph, outputNode, nullptr, nullptr, nullptr, &output);
  AudioDeviceID devices[2] = {TBFindAudioDeviceNamed(("JACK (" + names[0] + ")").c_str()),
                              TBFindAudioDeviceNamed(("JACK (" + names[1] + ")").c_str())};
  if (status || !devices[0] || !devices[1]) {
    std::fprintf(stderr, "bench_jack_move: no graph on the first server, or the second is not listed (%d)\n",
                 static_cast<int>(status));
    stopServers();
    return 1;
  }

  std::vector<double> returned, rendered;
  int failures = 0;
  for (int move = 0; move < moves; ++move) {
    const int to = (move + 1) % 2;
    const UInt64 before = Cycles(output);
    const double start = NowMs();
    const OSStatus moved = AudioUnitSetProperty(output, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global,
                                                0, &devices[to], sizeof devices[to]);
    const double back = NowMs();
    const UInt64 atReturn = Cycles(output);
    while (Cycles(output) <= std::max(before, atReturn) && NowMs() - back < 5000) Sleep(0.1);
    const double firstCycle = NowMs();
    if (moved != noErr || !OutputsConnected(names[to]) || !Gone(names[1 - to])) {
      std::fprintf(stderr, "move %d to %s failed (status %d)\n", move + 1, names[to].c_str(), static_cast<int>(moved));
      ++failures;
      continue;
    }
    returned.push_back(back - start);
    rendered.push_back(firstCycle - start);
  }

  std::vector<double> scanTimes;
  for (int i = 0; i < scans; ++i) {
    const double start = NowMs();
    const std::vector<std::string> running = tb::jack::RunningServers();
    scanTimes.push_back((NowMs() - start) * 1000.0);
    if (running.empty()) ++failures;
  }

  AUGraphStop(graph);
  DisposeAUGraph(graph);
  tb::backends::ProcessJack()->Shutdown();  // the client leaves before its server goes
  stopServers();
  std::printf(
      "moves=%zu connected_median_ms=%.1f connected_p90_ms=%.1f connected_max_ms=%.1f "
      "first_cycle_median_ms=%.1f first_cycle_max_ms=%.1f scan_median_us=%.0f scan_p90_us=%.0f failures=%d\n",
      returned.size(), At(returned, 0.5), At(returned, 0.9), At(returned, 1.0), At(rendered, 0.5), At(rendered, 1.0),
      At(scanTimes, 0.5), At(scanTimes, 0.9), failures);
  return failures ? 1 : 0;
}
