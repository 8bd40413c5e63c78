/*
 * Runs korvani as a child process with its output caught in temporary files, and reads WAV
 * recordings back as samples. The constructor forks and starts the program; Wait polls for its end
 * and records it in mEnded and mExitCode, which Running, Signal, StandardError and the destructor
 * rely on. An exit therefore goes unnoticed until Wait or Running is called. RecordFromJack lets
 * jack_rec finish before ReadWavFirstChannel parses the file.
 */
#include "Program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <algorithm>
#include <iterator>
#include <fstream>
#include <sstream>

namespace e2e {

// An installed copy when KORVANI_INSTALLED_PROGRAM names one, else the build's.
std::string ProgramPath() {
  const char* installed = std::getenv("KORVANI_INSTALLED_PROGRAM");
  return installed != nullptr && *installed != '\0' ? installed : KORVANI_PROGRAM;
}

Program::Program(std::map<std::string, std::string> environment, std::vector<std::string> arguments) {
  char errorTemplate[] = "/tmp/korvani-e2e-stderr-XXXXXX";
  int errorFd = mkstemp(errorTemplate);
  mErrorPath = errorTemplate;
  char outputTemplate[] = "/tmp/korvani-e2e-stdout-XXXXXX";
  int outputFd = mkstemp(outputTemplate);
  mOutputPath = outputTemplate;
  const std::string path = ProgramPath();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // execv needs the closing null. The pointers borrow from path and arguments, so both must stay
  // unchanged until the fork.
  argv.push_back(nullptr);
  mPid = fork();
  if (mPid == 0) {
    // In a process group of its own, the program doesn't get the Ctrl+C typed at the test's
    // terminal.
    setpgid(0, 0);
    for (const auto& [name, value] : environment) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    dup2(errorFd, STDERR_FILENO);
    dup2(outputFd, STDOUT_FILENO);
    int nullFd = open("/dev/null", O_RDWR);
    dup2(nullFd, STDIN_FILENO);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test; Wait then reports 127.
    _exit(127);
  }
  close(errorFd);
  close(outputFd);
}

Program::~Program() {
  // Once Wait has reaped the child, its pid may belong to another process, so it must not be
  // signalled again.
  if (mPid > 0 && !mEnded) {
    kill(mPid, SIGKILL);
    int status = 0;
    waitpid(mPid, &status, 0);
  }
  unlink(mErrorPath.c_str());
  unlink(mOutputPath.c_str());
}

bool Program::Wait(double seconds, int* exitCode) {
  if (!mEnded) {
    WaitFor(
        [&] {
          int status = 0;
          pid_t done = waitpid(mPid, &status, WNOHANG);
          if (done == mPid) {
            mEnded = true;
            // SIGKILL (9) gives 137, which StandardError turns back into "signal 9".
            mExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          }
          return mEnded;
        },
        seconds);
  }
  // On a timeout this hands out the initial -1.
  if (exitCode != nullptr) *exitCode = mExitCode;
  return mEnded;
}

bool Program::Running() { return !Wait(0, nullptr); }

void Program::Signal(int signal) {
  if (mPid > 0 && !mEnded) kill(mPid, signal);
}

std::string Program::StandardError() const {
  std::ifstream in(mErrorPath);
  std::stringstream text;
  text << in.rdbuf();
  // How it ended, when it has: a program killed by a signal says nothing itself.
  if (mEnded)
    text << "[the program ended with "
         << (mExitCode >= 128 ? "signal " + std::to_string(mExitCode - 128) : "status " + std::to_string(mExitCode))
         << "]";
  return text.str();
}

std::string Program::StandardOutput() const {
  std::ifstream in(mOutputPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long Program::RssAnonKB() const {
  std::ifstream in("/proc/" + std::to_string(mPid) + "/status");
  std::string line;
  // The 8 skips "RssAnon:"; strtol then passes over the blanks and stops before the unit.
  while (std::getline(in, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return 0;
}

namespace {

uint32_t ReadLE(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  // Starts at the highest byte: 44 AC becomes 0xAC, then 0xAC44, which is 44100.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// Writes *sampleRate only on meeting a usable "fmt " chunk, so callers should initialise it.
std::vector<float> ReadWavFirstChannel(const std::string& path, unsigned* sampleRate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return samples;
  unsigned channels = 0, bits = 0, format = 0;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size = ReadLE(&bytes[pos + 4], 4);
    const unsigned char* body = &bytes[pos + 8];
    // A chunk may claim more bytes than the file holds; only those present are read.
    size_t available = std::min<size_t>(size, bytes.size() - pos - 8);
    if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && available >= 16) {
      format = ReadLE(body, 2);
      channels = ReadLE(body + 2, 2);
      *sampleRate = ReadLE(body + 4, 4);
      bits = ReadLE(body + 14, 2);
      // An extensible header keeps the actual format code at offset 24, hence the 26 bytes.
      if (format == 0xFFFE && available >= 26) format = ReadLE(body + 24, 2);
    } else if (std::memcmp(&bytes[pos], "data", 4) == 0 && channels > 0) {
      // 16-bit stereo gives 4 bytes a frame; with 10 available, two frames are read and the last 2
      // bytes dropped.
      size_t frameBytes = channels * bits / 8;
      for (size_t f = 0; frameBytes > 0 && (f + 1) * frameBytes <= available; ++f) {
        const unsigned char* p = body + f * frameBytes;
        if (format == 1 && bits == 16)
          samples.push_back(static_cast<int16_t>(ReadLE(p, 2)) / 32768.0f);
        else if (format == 1 && bits == 32)
          samples.push_back(static_cast<int32_t>(ReadLE(p, 4)) / 2147483648.0f);
        else if (format == 3 && bits == 32) {
          uint32_t raw = ReadLE(p, 4);
          float value;
          std::memcpy(&value, &raw, 4);
          samples.push_back(value);
        }
      }
    }
    // Chunks are padded to even length: a size of 5 advances 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  return samples;
}

std::vector<float> RecordFromJack(testsupport::JackServer& server, const std::string& port, const std::string& wav,
                                  unsigned* sampleRate) {
  // Without this, a recorder that wrote nothing would leave an earlier recording to be read as the
  // new one.
  unlink(wav.c_str());
  const pid_t recorder = server.Spawn({"jack_rec", "-f", wav, "-d", "3", "-b", "16", port});
  int status = 0;
  // Three seconds of recording plus ten to start and finish.
  if (!WaitFor([&] { return waitpid(recorder, &status, WNOHANG) == recorder; }, 13)) return {};
  return ReadWavFirstChannel(wav, sampleRate);
}

}  // namespace e2e
