#include "support/JackServer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace testsupport {
namespace {

jack_client_t* OpenClient(const std::string& server) {
  jack_status_t status;
  return jack_client_open("korvani-test-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                          &status, server.c_str());
}

void SilenceJackErrors() {
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
}

pid_t SpawnProcess(const std::vector<std::string>& argv, const std::string& log = "/dev/null") {
  // Everything the child needs is made before fork: between fork and exec only
  // async-signal-safe calls are allowed in a process with threads.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int output = getenv("KORVANI_TEST_VERBOSE") ? -1 : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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
    execvp(args[0], args.data());
    _exit(127);
  }
  if (output >= 0) close(output);
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// JACK allows only a few servers on a machine at once, so test processes running in parallel
// share a handful of slots, each a lock file held for the life of one server.
constexpr int kServerSlots = 4;

int AcquireServerSlot() {
  for (;;) {
    for (int slot = 0; slot < kServerSlots; ++slot) {
      std::string path = "/tmp/korvani-jack-slot-" + std::to_string(slot) + ".lock";
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
      close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

bool JackServer::Available() { return system("command -v jackd >/dev/null 2>&1") == 0; }

JackServer::JackServer(unsigned rate, unsigned period) {
  static std::atomic<int> counter{0};
  SilenceJackErrors();
  mName = "korvani-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  setenv("JACK_NO_START_SERVER", "1", 1);
  mLogPath = "/tmp/" + mName + ".log";
  mSlotFd = AcquireServerSlot();
  // A server may still refuse to start while others (not ours) are about; try for a while.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    // -t: on a loaded machine a client may take longer than the default half second to answer
    // the server while it joins. The server then refuses it, and libjack, unwinding, can leave
    // one of its process-wide locks held: every later client of the test process hangs.
    mPid = SpawnProcess({"jackd", "-R", "-t", "10000", "-n", mName, "-d", "dummy", "-r", std::to_string(rate), "-p",
                         std::to_string(period)},
                        mLogPath);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (jack_client_t* client = OpenClient(mName)) {
        jack_client_close(client);
        if (const char* old = getenv("JACK_DEFAULT_SERVER")) {
          mOldDefault = old;
          mHadOldDefault = true;
        }
        setenv("JACK_DEFAULT_SERVER", mName.c_str(), 1);
        return;
      }
      if (waitpid(mPid, nullptr, WNOHANG) == mPid) {
        mPid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop(mPid);
    mPid = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

JackServer::~JackServer() {
  for (pid_t child : mChildren) {
    kill(-child, SIGTERM);
    Stop(child);
  }
  Stop(mPid);
  if (mSlotFd >= 0) close(mSlotFd);
  unlink(mLogPath.c_str());
  if (mHadOldDefault)
    setenv("JACK_DEFAULT_SERVER", mOldDefault.c_str(), 1);
  else
    unsetenv("JACK_DEFAULT_SERVER");
}

std::vector<std::string> JackServer::Ports(const std::string& pattern, unsigned long flags) const {
  std::vector<std::string> result;
  jack_client_t* client = OpenClient(mName);
  if (!client) return result;
  if (const char** ports = jack_get_ports(client, pattern.empty() ? nullptr : pattern.c_str(), nullptr, flags)) {
    for (const char** p = ports; *p; ++p) result.emplace_back(*p);
    jack_free(ports);
  }
  jack_client_close(client);
  return result;
}

bool JackServer::Connected(const std::string& source, const std::string& destination) const {
  jack_client_t* client = OpenClient(mName);
  if (!client) return false;
  bool connected = false;
  if (jack_port_t* port = jack_port_by_name(client, source.c_str()))
    connected = jack_port_connected_to(port, destination.c_str()) != 0;
  jack_client_close(client);
  return connected;
}

unsigned JackServer::BufferSize() const {
  jack_client_t* client = OpenClient(mName);
  if (!client) return 0;
  unsigned size = jack_get_buffer_size(client);
  jack_client_close(client);
  return size;
}

pid_t JackServer::Spawn(const std::vector<std::string>& argv) {
  pid_t pid = SpawnProcess(argv, mLogPath);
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
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGTERM);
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
