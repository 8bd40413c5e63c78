// The program korvani run as a user would: its own process, environment and preferences.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

class Program {
 public:
  // Extra environment on top of the test's own; an empty value unsets the variable.
  explicit Program(std::map<std::string, std::string> environment);
  ~Program();  // kills the program if it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return mPid; }
  // Waits up to seconds for the program to end; true when it ended. exitCode is its status,
  // or 128 + signal when a signal ended it.
  bool Wait(double seconds, int* exitCode);
  bool Running();
  void Signal(int signal);
  std::string StandardError() const;
  // The private memory of the running program (RssAnon, kB), 0 when unknown.
  long RssAnonKB() const;

 private:
  pid_t mPid = -1;
  std::string mErrorPath;
  bool mEnded = false;
  int mExitCode = -1;
};

// Waits until condition holds, checking every 20 ms, for at most seconds.
template <typename Condition>
bool WaitFor(double seconds, Condition condition);

std::string ProgramPath();
// Reads a WAV file (16-bit or 32-bit float PCM) as mono floats (the first channel).
std::vector<float> ReadWavFirstChannel(const std::string& path, unsigned* sampleRate);

}  // namespace e2e

#include <chrono>
#include <thread>

template <typename Condition>
bool e2e::WaitFor(double seconds, Condition condition) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
