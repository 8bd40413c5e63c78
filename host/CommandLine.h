// The program's command line: what to do, the JACK client name to ask for, and the MIDI files
// to put into the "MIDI Files" list. Reading it starts nothing (no Qt, no JACK), so that
// --help and --version answer at once.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  // Empty: the toolbox's own name ("korvani").
  std::string jackName;
  // --new-instance: a second program on purpose, even while one runs.
  bool newInstance = false;
  // In the order given; the first is loaded into the player.
  std::vector<std::string> files;
  // For kUsageError: what was wrong, one sentence without a full stop ("unknown option -x").
  std::string error;

  // Reads argv[1..argc-1]. "--" ends the options: what follows is a file even if it starts with '-'.
  static CommandLine Parse(int argc, const char* const* argv);
  // The whole usage text for --help, lines ending in '\n'.
  static std::string Usage();
  // The usage in one line, for a command line that could not be read.
  static std::string UsageLine();
  // "korvani 0.1.0".
  static std::string VersionLine();
};
