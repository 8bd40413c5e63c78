// The program korvani run as a user would: its own process, environment and preferences.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/JackServer.h"
#include "support/WaitFor.h"

namespace e2e {

using testsupport::WaitFor;

class Program {
 public:
  // Extra environment on top of the test's own; an empty value unsets the variable. arguments
  // follow the program's name on its command line.
  explicit Program(std::map<std::string, std::string> environment, std::vector<std::string> arguments = {});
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
  std::string StandardOutput() const;
  // The private memory of the running program (RssAnon, kB), 0 when unknown.
  long RssAnonKB() const;

 private:
  pid_t mPid = -1;
  std::string mErrorPath;
  std::string mOutputPath;
  bool mEnded = false;
  int mExitCode = -1;
};

std::string ProgramPath();
// Reads a WAV file (16-bit or 32-bit float PCM) as mono floats (the first channel).
std::vector<float> ReadWavFirstChannel(const std::string& path, unsigned* sampleRate);
// Three seconds of `port` recorded on `server` by jack_rec into `wav`, as mono floats; empty when
// jack_rec did not finish.
std::vector<float> RecordFromJack(testsupport::JackServer& server, const std::string& port, const std::string& wav,
                                  unsigned* sampleRate);

}  // namespace e2e
