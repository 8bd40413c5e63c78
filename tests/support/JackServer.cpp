#include "support/JackServer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <regex.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <iterator>
#include <fstream>
#include <sstream>
#include <thread>

#include "toolbox/testing/TestingAudio.h"

namespace testsupport {
namespace {

// The tests' questions to a server (its ports, their connections, its buffer size) are asked
// by JACK's own short-lived tools, not by clients of the test process: libjack can leave one of
// its process-wide locks held when a client closes while the server is sending it
// notifications (seen on a loaded machine), and every later client of that process then hangs.
// A tool that hangs is killed after its time.
bool RunTool(const std::vector<std::string>& argv, const std::string& server, std::string* output,
             int timeoutMs = 5000) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string serverVariable = "JACK_DEFAULT_SERVER=" + server;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "JACK_DEFAULT_SERVER=", 20) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(serverVariable.c_str()));
  env.push_back(nullptr);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    dup2(pipeFds[1], STDOUT_FILENO);
    if (devNull >= 0) dup2(devNull, STDERR_FILENO);
    execvpe(args[0], args.data(), env.data());
    _exit(127);
  }
  close(pipeFds[1]);
  if (devNull >= 0) close(devNull);
  if (pid < 0) {
    close(pipeFds[0]);
    return false;
  }
  std::string text;
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{pipeFds[0], POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // end of output: the tool is done
    text.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  if (timedOut) kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = std::move(text);
  return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A loaded server may refuse a tool's connection now and then: a failed question is asked
// again, so that a refusal is not taken for an answer (no ports, no connection).
bool RunToolAgain(const std::vector<std::string>& argv, const std::string& server, std::string* output) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (RunTool(argv, server, output)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// jack_lsp -c -p: each port's name at the start of a line, then its connections indented by
// three spaces and its properties after a tab.
struct PortListing {
  std::string name;
  bool input = false, output = false;
  std::vector<std::string> connections;
};

std::vector<PortListing> ListPorts(const std::string& server) {
  std::string text;
  std::vector<PortListing> ports;
  if (!RunToolAgain({"jack_lsp", "-c", "-p"}, server, &text)) return ports;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line[0] == '\t') {
      if (!ports.empty() && line.find("properties:") != std::string::npos) {
        ports.back().input = line.find("input") != std::string::npos;
        ports.back().output = line.find("output") != std::string::npos;
      }
    } else if (line.rfind("   ", 0) == 0) {
      if (!ports.empty()) ports.back().connections.push_back(line.substr(3));
    } else {
      ports.push_back(PortListing{line});
    }
  }
  return ports;
}

// The environment with JACK_DEFAULT_SERVER naming `server` (as it is when `server` is empty).
std::vector<std::string> EnvironmentFor(const std::string& server) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (server.empty() || std::strncmp(*e, "JACK_DEFAULT_SERVER=", 20) != 0) env.push_back(*e);
  if (!server.empty()) env.push_back("JACK_DEFAULT_SERVER=" + server);
  return env;
}

// A helper run against `server` (JACK_DEFAULT_SERVER in its environment), or as the test's
// environment has it when `server` is empty.
pid_t SpawnProcess(const std::vector<std::string>& argv, const std::string& log = "/dev/null",
                   const std::string& server = "") {
  // Everything the child needs is made before fork: between fork and exec only
  // async-signal-safe calls are allowed in a process with threads.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> environment = EnvironmentFor(server);
  std::vector<char*> env;
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const int output =
      getenv("KORVANI_TEST_VERBOSE") ? -1 : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_t pid = fork();
  if (pid == 0) {
    // A test that crashes or is killed must not leave its server or helpers behind. SIGTERM,
    // not SIGKILL: a killed jackd keeps its place in JACK's table of servers, and JACK allows
    // only eight.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    setpgid(0, 0);
    if (output >= 0) {
      dup2(output, STDOUT_FILENO);
      dup2(output, STDERR_FILENO);
    }
    execvpe(args[0], args.data(), env.data());
    _exit(127);
  }
  if (output >= 0) close(output);
  return pid;
}

// True while pid is a child of ours that has not been reaped: only then may it be signalled (a
// reaped child's pid may already belong to another process).
bool StillOurs(pid_t pid) {
  const pid_t done = waitpid(pid, nullptr, WNOHANG);
  return done == 0;
}

// False when the process had to be killed (for a server: its place in JACK's table is kept).
bool Stop(pid_t pid) {
  if (pid <= 0 || !StillOurs(pid)) return true;
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (!StillOurs(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

// JACK allows only a few servers on a machine at once, so test processes running in parallel
// share a handful of slots, each a lock file held for the life of one server. A second server of
// a test takes one of its own few: waiting for it while holding a first slot could otherwise
// wait forever on others doing the same.
constexpr int kServerSlots = 4;
constexpr int kAnotherServerSlots = 2;

int AcquireServerSlot(bool another) {
  const std::string kind = another ? "another-slot-" : "slot-";
  const int slots = another ? kAnotherServerSlots : kServerSlots;
  for (;;) {
    for (int slot = 0; slot < slots; ++slot) {
      std::string path = "/tmp/korvani-jack-" + kind + std::to_string(slot) + ".lock";
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
      close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// JACK keeps a table of eight servers in shared memory (/dev/shm/jack-shm-registry: a header,
// then for each server its pid and its name, "jack-<uid>:<name>:"). A server that was killed
// keeps its place until a server of its name starts again, and the machine then refuses new
// servers: each dead server's name is started and stopped in order, which gives its place back.
void GiveBackPlacesOfDeadServers() {
  std::ifstream registry("/dev/shm/jack-shm-registry", std::ios::binary);
  std::string table((std::istreambuf_iterator<char>(registry)), std::istreambuf_iterator<char>());
  const std::string prefix = "jack-" + std::to_string(getuid()) + ":";
  for (size_t at = table.find(prefix); at != std::string::npos && at >= 4; at = table.find(prefix, at + 1)) {
    const size_t end = table.find(":\0", at + prefix.size());
    if (end == std::string::npos) break;
    int32_t pid = 0;
    std::memcpy(&pid, table.data() + at - 4, sizeof pid);
    if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    const std::string name = table.substr(at + prefix.size(), end - at - prefix.size());
    const pid_t server = SpawnProcess({"jackd", "-R", "-t", "2000", "-n", name, "-d", "dummy", "-r", "48000"});
    for (int i = 0; i < 50 && !RunTool({"jack_lsp"}, name, nullptr, 1000); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Stop(server);
  }
}

}  // namespace

bool JackServer::Available() { return system("command -v jackd >/dev/null 2>&1") == 0; }

JackServer::JackServer(unsigned rate, unsigned period, Kind kind) : mRate(rate), mPeriod(period), mKind(kind) {
  static std::atomic<int> counter{0};
  mName = "korvani-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  setenv("JACK_NO_START_SERVER", "1", 1);
  mLogPath = "/tmp/" + mName + ".log";
  mSlotFd = AcquireServerSlot(kind == Kind::kAnother);
  if (Launch()) {
    const char* variable = kind == Kind::kDefault ? "JACK_DEFAULT_SERVER" : "KORVANI_JACK_SERVERS";
    std::string value = mName;
    if (const char* old = getenv(variable)) {
      mOldDefault = old;
      mHadOldDefault = true;
      if (kind == Kind::kAnother && *old) value = std::string(old) + "," + mName;
    }
    setenv(variable, value.c_str(), 1);
    mEnvironmentSet = true;
  }
}

bool JackServer::Launch() {
  // A server may still refuse to start while others (not ours) are about; try for a while.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    // -t: on a loaded machine a client may take longer than the default half second to answer
    // the server while it joins. The server then refuses it, and libjack, unwinding, can leave
    // one of its process-wide locks held: every later client of the test process hangs.
    mPid = SpawnProcess({"jackd", "-R", "-t", "10000", "-n", mName, "-d", "dummy", "-r", std::to_string(mRate), "-p",
                         std::to_string(mPeriod)},
                        mLogPath);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (RunTool({"jack_lsp"}, mName, nullptr, 2000)) {
        mKilledHard = false;  // the name's place in the table is this server's again
        return true;
      }
      if (waitpid(mPid, nullptr, WNOHANG) == mPid) {
        mPid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop(mPid);
    mPid = -1;
    GiveBackPlacesOfDeadServers();  // the table may be full of servers that were killed
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

void JackServer::Kill(int signal) {
  if (mPid <= 0 || !StillOurs(mPid)) return;
  kill(mPid, signal);
  waitpid(mPid, nullptr, 0);
  mPid = -1;
  mKilledHard = signal == SIGKILL;
}

bool JackServer::Restart() {
  Kill(SIGTERM);
  return Launch();
}

JackServer::~JackServer() {
  for (pid_t child : mChildren) {
    if (!StillOurs(child)) continue;  // ended, or reaped by the test
    kill(-child, SIGTERM);
    Stop(child);
  }
  // A server that ended by SIGKILL keeps its place in JACK's table of servers (eight for the
  // whole machine) until one of its name starts again: one is started and stopped in order.
  if (!Stop(mPid) || mKilledHard) {
    if (Launch()) Stop(mPid);
  }
  if (mSlotFd >= 0) close(mSlotFd);
  unlink(mLogPath.c_str());
  const char* variable = mKind == Kind::kDefault ? "JACK_DEFAULT_SERVER" : "KORVANI_JACK_SERVERS";
  if (mEnvironmentSet && mHadOldDefault)  // a server that never came named nothing
    setenv(variable, mOldDefault.c_str(), 1);
  else if (mEnvironmentSet)
    unsetenv(variable);
}

std::vector<std::string> JackServer::Ports(const std::string& pattern, unsigned long flags) const {
  std::vector<std::string> result;
  // Matched as jack_get_ports matches: a POSIX extended expression found anywhere in the name.
  regex_t expression;
  const bool filtered = !pattern.empty();
  if (filtered && regcomp(&expression, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return result;
  for (const PortListing& port : ListPorts(mName)) {
    if (filtered && regexec(&expression, port.name.c_str(), 0, nullptr, 0) != 0) continue;
    if ((flags & JackPortIsInput) && !port.input) continue;
    if ((flags & JackPortIsOutput) && !port.output) continue;
    result.push_back(port.name);
  }
  if (filtered) regfree(&expression);
  return result;
}

bool JackServer::Connected(const std::string& source, const std::string& destination) const {
  for (const PortListing& port : ListPorts(mName))
    if (port.name == source)
      return std::find(port.connections.begin(), port.connections.end(), destination) != port.connections.end();
  return false;
}

unsigned JackServer::BufferSize() const {
  std::string text;
  if (!RunToolAgain({"jack_bufsize"}, mName, &text)) return 0;
  return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

std::unique_ptr<JackServer> JackServer::Start(unsigned rate, unsigned period, Kind kind) {
  for (int attempt = 0; attempt < 60; ++attempt) {
    auto server = std::make_unique<JackServer>(rate, period, kind);
    if (server->running()) return server;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return nullptr;
}

bool JackServer::ResetAudioHardwareWithServer() const {
  const std::string device = "JACK (" + mName + ")";
  for (int attempt = 0; attempt < 100; ++attempt) {
    TBResetAudioHardware();
    if (TBFindAudioDeviceNamed(device.c_str()) != kAudioDeviceUnknown) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

pid_t JackServer::Spawn(const std::vector<std::string>& argv) {
  pid_t pid = SpawnProcess(argv, mLogPath, mName);
  if (pid > 0) mChildren.push_back(pid);
  return pid;
}

pid_t JackServer::SpawnClient(const std::vector<std::string>& argv, const std::string& port) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const pid_t pid = Spawn(argv);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Ports("^" + port + "$").empty()) return pid;
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // ended without its port: again
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (StillOurs(pid)) kill(-pid, SIGTERM);
    Stop(pid);
    std::fprintf(stderr, "%s did not register %s on %s (attempt %d)\n", argv[0].c_str(), port.c_str(), mName.c_str(),
                 attempt + 1);
  }
  std::fprintf(stderr, "what the server and its helpers printed:\n");
  if (FILE* log = std::fopen(mLogPath.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, log)) std::fputs(line, stderr);
    std::fclose(log);
  }
  return -1;
}

}  // namespace testsupport
