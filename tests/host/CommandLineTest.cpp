// Reading the program's command line: options, files, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/CommandLine.h"

namespace {

// One command line and what parsing it must give. The name becomes part of the test's name, so it
// has to be unique and made of characters that GoogleTest accepts there.
struct Row {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  CommandLine::Action action;
  std::string jackName;
  std::vector<std::string> files;
  std::string error;
  // The default lets rows leave this out; the one row about --new-instance as an option sets it to
  // true.
  bool newInstance = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name when a test fails,
// in place of the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class CommandLineTest : public ::testing::TestWithParam<Row> {};

TEST_P(CommandLineTest, ReadsWhatToDo) {
  const Row& row = GetParam();
  // Parse gets the arguments as main would, with the program's name in front, so a row with no
  // arguments still gives a count of 1.
  std::vector<const char*> argv{"korvani"};
  argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
  const CommandLine line = CommandLine::Parse(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(line.action, row.action);
  EXPECT_EQ(line.error, row.error);
  // After a usage error the remaining fields are not compared. The row with "a.mid" before "-x"
  // relies on this: it expects no files, although one was named before the unknown option.
  if (row.action == CommandLine::Action::kUsageError) return;
  EXPECT_EQ(line.jackName, row.jackName);
  EXPECT_EQ(line.files, row.files);
  EXPECT_EQ(line.newInstance, row.newInstance);
}

using A = CommandLine::Action;

// Several rows fix an order of precedence: help wins over version, an unknown option wins even
// over an earlier --help, and "--jack-name" takes the next argument as its value even when that
// looks like an option. After "--" everything is a file.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        Row{"Nothing", {}, A::kRun, "", {}, ""},
        Row{"Files", {"a.mid", "dir/b.midi"}, A::kRun, "", {"a.mid", "dir/b.midi"}, ""},
        Row{"JackName", {"--jack-name", "synth two"}, A::kRun, "synth two", {}, ""},
        Row{"JackNameWithEquals", {"--jack-name=two", "a.mid"}, A::kRun, "two", {"a.mid"}, ""},
        Row{"JackNameThatLooksLikeAnOption", {"--jack-name", "--help"}, A::kRun, "--help", {}, ""},
        Row{"NewInstance", {"--new-instance", "a.mid"}, A::kRun, "", {"a.mid"}, "", true},
        Row{"NewInstanceAfterTheOptionsEndedIsAFile", {"--", "--new-instance"}, A::kRun, "", {"--new-instance"}, ""},
        Row{"FilesAroundAnOption", {"a.mid", "--jack-name", "x", "b.mid"}, A::kRun, "x", {"a.mid", "b.mid"}, ""},
        Row{"DashesEndTheOptions", {"--", "--help", "-x.mid"}, A::kRun, "", {"--help", "-x.mid"}, ""},
        Row{"ALoneDashIsAFile", {"-"}, A::kRun, "", {"-"}, ""}, Row{"Help", {"--help"}, A::kHelp, "", {}, ""},
        Row{"ShortHelpAmongFiles", {"a.mid", "-h"}, A::kHelp, "", {"a.mid"}, ""},
        Row{"Version", {"--version"}, A::kVersion, "", {}, ""},
        Row{"HelpWinsOverVersion", {"--version", "--help"}, A::kHelp, "", {}, ""},
        Row{"UnknownLongOption", {"--frob"}, A::kUsageError, "", {}, "unknown option --frob"},
        Row{"UnknownShortOption", {"a.mid", "-x"}, A::kUsageError, "", {}, "unknown option -x"},
        Row{"UnknownOptionAfterHelp", {"--help", "--frob"}, A::kUsageError, "", {}, "unknown option --frob"},
        Row{"JackNameWithoutValue", {"--jack-name"}, A::kUsageError, "", {}, "--jack-name needs a name"},
        Row{"JackNameEmpty", {"--jack-name="}, A::kUsageError, "", {}, "--jack-name needs a name"},
        Row{"JackNameEmptyArgument", {"--jack-name", ""}, A::kUsageError, "", {}, "--jack-name needs a name"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(CommandLineTextTest, UsageNamesEveryOptionAndTheVersionLineTheProjectVersion) {
  const std::string usage = CommandLine::Usage();
  for (const char* option : {"--help", "--version", "--jack-name NAME", "--new-instance", "MIDI-FILE"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  // The short usage line has to stay free of line breaks, unlike the full usage text, on which no
  // such limit is checked.
  EXPECT_EQ(CommandLine::UsageLine().find('\n'), std::string::npos);
  // The two literals are joined at compile time, so KORVANI_VERSION must be defined as a quoted
  // string.
  EXPECT_EQ(CommandLine::VersionLine(), "korvani " KORVANI_VERSION);
}

}  // namespace
