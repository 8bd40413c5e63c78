// The program against a JACK server on the dummy driver that is killed (SIGKILL, as a crash)
// and started again under the same name, over and over. For each return it measures the time
// from the moment the server takes clients again until the program's outputs are connected to
// the playback ports again; over the whole series, the growth of the program's private memory.
//   bench_jack_reconnect [--restarts N] [--loops M]
// The first N returns are timed (median, 90th percentile, longest); all N + M count for the
// memory. Prints one line of figures; exits 1 when the program died or did not come back.
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string gServer;
std::string gFolder;

double NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

void Sleep(double ms) {
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(static_cast<long long>(ms * 1e6) % 1000000000LL)};
  nanosleep(&pause, nullptr);
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const std::string& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (const auto& e : environment) putenv(const_cast<char*>(e.c_str()));
    if (FILE* out = fopen(log.c_str(), "a")) {
      dup2(fileno(out), STDOUT_FILENO);
      dup2(fileno(out), STDERR_FILENO);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

pid_t StartServer() {
  return Spawn({"jackd", "-R", "-t", "10000", "-n", gServer, "-d", "dummy", "-r", "48000", "-p", "128"}, {},
               gFolder + "/jackd.log");
}

// Our own client on the server, once it takes clients; null when it did not within seconds.
jack_client_t* OpenProbe(double seconds) {
  const double giveUp = NowMs() + seconds * 1000;
  while (NowMs() < giveUp) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(
        "reconnect-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, gServer.c_str());
    if (client) return client;
    Sleep(1);
  }
  return nullptr;
}

bool Connected(jack_client_t* probe, const char* ours, const char* playback) {
  jack_port_t* port = jack_port_by_name(probe, ours);
  return port && jack_port_connected_to(port, playback);
}

bool OutputsConnected(jack_client_t* probe) {
  return Connected(probe, "korvani:out_1", "system:playback_1") &&
         Connected(probe, "korvani:out_2", "system:playback_2");
}

long RssAnonKB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return 0;
}

bool Alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

void Silence(const char*) {}

}  // namespace

int main(int argc, char** argv) {
  int restarts = 20, loops = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--restarts") == 0)
      restarts = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--loops") == 0)
      loops = std::atoi(argv[i + 1]);
  }
  jack_set_error_function(Silence);
  jack_set_info_function(Silence);
  gServer = "korvani-bench-reconnect-" + std::to_string(getpid());
  char folder[] = "/tmp/korvani-bench-reconnect-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  gFolder = folder;
  mkdir((gFolder + "/runtime").c_str(), 0700);
  setenv("JACK_NO_START_SERVER", "1", 1);

  pid_t server = StartServer();
  jack_client_t* probe = OpenProbe(10);
  if (!probe) {
    std::fprintf(stderr, "the JACK server did not start\n");
    return 1;
  }
  const pid_t program =
      Spawn({KORVANI_PROGRAM},
            {"JACK_DEFAULT_SERVER=" + gServer, "JACK_NO_START_SERVER=1", "QT_QPA_PLATFORM=offscreen",
             "XDG_CONFIG_HOME=" + gFolder, "XDG_RUNTIME_DIR=" + gFolder + "/runtime",
             "KORVANI_COMPONENT_PATH=" KORVANI_COMPONENTS, "KORVANI_AUDIO_BACKENDS=", "KORVANI_NO_DIALOGS=1"},
            gFolder + "/korvani.log");
  for (double giveUp = NowMs() + 15000; !OutputsConnected(probe) && NowMs() < giveUp;) Sleep(5);
  if (!OutputsConnected(probe)) {
    std::fprintf(stderr, "the program did not connect its outputs (see %s/korvani.log)\n", gFolder.c_str());
    return 1;
  }

  std::vector<double> times;
  long rssFirst = 0, rssLast = 0;
  int failures = 0;
  for (int round = 0; round < restarts + loops; ++round) {
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    jack_client_close(probe);  // its server is gone
    probe = nullptr;
    Sleep(50);  // the program notices and moves to the Null Output
    if (!Alive(program)) break;
    server = StartServer();
    probe = OpenProbe(10);
    if (!probe) {
      std::fprintf(stderr, "round %d: the JACK server did not start again\n", round + 1);
      ++failures;
      break;
    }
    const double back = NowMs();
    while (!OutputsConnected(probe) && NowMs() - back < 10000) Sleep(1);
    const double took = NowMs() - back;
    if (!OutputsConnected(probe)) {
      std::fprintf(stderr, "round %d: the program did not come back within 10 s\n", round + 1);
      ++failures;
      break;
    }
    if (round < restarts) times.push_back(took);
    if (round == 0) rssFirst = RssAnonKB(program);
    rssLast = RssAnonKB(program);
  }
  const bool alive = Alive(program);
  int code = -1;
  if (alive) {
    kill(program, SIGTERM);
    int status = 0;
    waitpid(program, &status, 0);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (probe) jack_client_close(probe);
  if (waitpid(server, nullptr, WNOHANG) != 0) {
    // Killed and not started again: a server of its name is started and stopped, so that its
    // place in JACK's table of servers (eight for the machine) is given back.
    server = StartServer();
    if (jack_client_t* last = OpenProbe(10)) jack_client_close(last);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);

  std::sort(times.begin(), times.end());
  auto at = [&](double q) { return times.empty() ? 0.0 : times[std::min(times.size() - 1, size_t(q * times.size()))]; };
  std::printf(
      "restarts=%zu median_ms=%.1f p90_ms=%.1f max_ms=%.1f rounds=%d rss_anon_growth_kb=%ld program=%s exit=%d\n",
      times.size(), at(0.5), at(0.9), times.empty() ? 0.0 : times.back(), restarts + loops, rssLast - rssFirst,
      alive ? "alive" : "died", code);
  if (!alive || failures || code != 0) {
    std::fprintf(stderr, "what the program printed is in %s/korvani.log\n", gFolder.c_str());
    return 1;
  }
  std::string remove = "rm -rf '" + gFolder + "'";
  if (std::system(remove.c_str()) != 0) return 1;
  return 0;
}
