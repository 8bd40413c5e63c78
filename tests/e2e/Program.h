// The program korvani run as a user would: its own process, environment and preferences.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/WaitFor.h"

namespace e2e {

using testsupport::WaitFor;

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

std::string ProgramPath();
// Reads a WAV file (16-bit or 32-bit float PCM) as mono floats (the first channel).
std::vector<float> ReadWavFirstChannel(const std::string& path, unsigned* sampleRate);

}  // namespace e2e
