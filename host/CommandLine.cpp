// Reading the command line; no toolbox call is made here.
#include "host/CommandLine.h"

#include <string_view>

CommandLine CommandLine::Parse(int argc, const char* const* argv) {
  CommandLine line;
  // Returns a copy of line with what was read so far; the error replaces an earlier --help or
  // --version.
  auto fail = [&line](std::string error) {
    line.action = Action::kUsageError;
    line.error = std::move(error);
    return line;
  };
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An empty argument and a lone "-" count as files, as does everything after "--".
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      line.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      line.action = Action::kHelp;
    } else if (arg == "--version" || arg == "-V") {
      // Help wins in either order: "-h -V" stays kHelp here, and "-V -h" is overwritten by the
      // branch above.
      if (line.action != Action::kHelp) line.action = Action::kVersion;
    } else if (arg == "--new-instance") {
      line.newInstance = true;
    } else if (arg == "--jack-name" || arg.rfind("--jack-name=", 0) == 0) {
      std::string name;
      if (arg == "--jack-name") {
        if (i + 1 >= argc) return fail("--jack-name needs a name");
        // The next argument is taken whatever it looks like, so "--jack-name --help" names the
        // client "--help". The increment keeps the loop from reading it again as an option.
        name = argv[++i];
      } else {
        // sizeof counts the closing NUL, hence the - 1: 12 characters are cut, and
        // "--jack-name=abc" gives "abc".
        name = std::string(arg.substr(sizeof("--jack-name=") - 1));
      }
      // Catches both "--jack-name=" and an empty separate argument, since an empty jackName
      // already means the default name. When the option is repeated, the last name stands.
      if (name.empty()) return fail("--jack-name needs a name");
      line.jackName = name;
    } else {
      return fail("unknown option " + std::string(arg));
    }
  }
  return line;
}

std::string CommandLine::Usage() {
  return "Usage: korvani [OPTION]... [MIDI-FILE]...\n"
         "Plays the installed instrument from the machine's MIDI sources into an audio output.\n"
         "MIDI files given go into the MIDI Files list; the first one is loaded into the player.\n"
         "While Korvani runs, the files go to the running program instead, whose window comes to\n"
         "the front.\n"
         "\n"
         "  --jack-name NAME  the name of Korvani's JACK client (default: korvani)\n"
         "  --new-instance    start another Korvani even while one runs\n"
         "  -h, --help        show this help and exit\n"
         "  -V, --version     show the version and exit\n";
}

std::string CommandLine::UsageLine() {
  return "usage: korvani [--help] [--version] [--jack-name NAME] [--new-instance] [MIDI-FILE]...";
}

std::string CommandLine::VersionLine() { return std::string("korvani ") + KORVANI_VERSION; }
