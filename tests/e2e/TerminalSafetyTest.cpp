// No raw escape sequence from an outside name reaches the terminal: the program run with names
// that carry them (a library's file, a MIDI file on the command line, stored device and MIDI
// source names, the preferences' folder, an LV2 bundle, the interface file's folder) prints each
// of them escaped, and not one byte 0x1b on standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Program.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

using testsupport::TempDir;

struct Case {
  const char* what;
  // Plants the name in `dir` and adds to the environment and the arguments.
  std::function<void(const std::string& dir, std::map<std::string, std::string>&, std::vector<std::string>&)> plant;
  const char* said;  // a part of the line that names it
};

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// The escape sequences: a window title set, colours, a screen cleared; JSON writes them \u001b.
const Case kCases[] = {
    {"a component library's file name",
     [](const std::string& dir, auto& env, auto&) {
       Write(dir + "/lib/evil\x1b]0;owned\x07.so", "not a library");
       env["KORVANI_COMPONENT_PATH"] = std::string(KORVANI_REAL_COMPONENTS) + ":" + dir + "/lib";
     },
     "skipping component library"},
    {"a missing MIDI file named on the command line",
     [](const std::string& dir, auto&, auto& arguments) { arguments.push_back(dir + "/gone\x1b[31m.mid"); },
     "there is no such file"},
    {"the stored audio output's name",
     [](const std::string& dir, auto&, auto&) {
       Write(dir + "/config/korvani/preferences.json", R"({"name": "Out\u001b[2J"})");
     },
     "The audio output"},
    {"the stored MIDI source's name",
     [](const std::string& dir, auto&, auto&) {
       Write(dir + "/config/korvani/preferences.json", R"({"midiname": "Keys\u001b[5m"})");
     },
     "The MIDI source"},
    {"the folder of a damaged preferences file",
     [](const std::string& dir, auto& env, auto&) {
       env["XDG_CONFIG_HOME"] = dir + "/conf\x1b[1m";
       Write(dir + "/conf\x1b[1m/korvani/preferences.json", "{ damaged");
     },
     "the preferences file"},
    {"a damaged LV2 bundle's folder",
     [](const std::string& dir, auto& env, auto&) {
       Write(dir + "/lv2/bad\x1b[7m.lv2/manifest.ttl",
             "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n<urn:bad> a lv2:Plugin ; lv2:binary <x.so\n");
       env["LV2_PATH"] = dir + "/lv2";
     },
     "skipping LV2"},
    {"the folder of a damaged interface file",
     [](const std::string& dir, auto& env, auto&) {
       Write(dir + "/nib\x1b[4m/main.nib.json", "{ damaged");
       env["KORVANI_NIB_PATH"] = dir + "/nib\x1b[4m";
     },
     "nib\\x1b[4m"},
};

TEST(TerminalSafetyTest, EveryOutsideNameIsPrintedEscaped) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::map<std::string, std::string> environment = {{"XDG_CONFIG_HOME", dir.path() + "/config"},
                                                      {"XDG_DATA_HOME", dir.path() + "/data"},
                                                      {"KORVANI_COMPONENT_PATH", KORVANI_REAL_COMPONENTS},
                                                      {"KORVANI_AUDIO_BACKENDS", ""},
                                                      {"KORVANI_TEST_AUDIO_DEVICES", ""},
                                                      {"JACK_DEFAULT_SERVER", "korvani-terminal-test-none"}};
    std::vector<std::string> arguments;
    c.plant(dir.path(), environment, arguments);
    Program program(environment, arguments);
    const bool said = WaitFor([&] { return program.StandardError().find(c.said) != std::string::npos; }, 20);
    program.Signal(SIGINT);
    int code = -1;
    program.Wait(15, &code);
    const std::string errors = program.StandardError();
    EXPECT_TRUE(said) << errors;
    EXPECT_EQ(errors.find('\x1b'), std::string::npos) << "a raw escape reached standard error:\n" << errors;
    EXPECT_NE(errors.find("\\x1b"), std::string::npos) << "the name is not shown escaped:\n" << errors;
  }
}

}  // namespace
}  // namespace e2e
