// What LV2 plug-ins and lilv print reaches standard error escaped: a plug-in's log lines, and
// the messages when a plug-in whose name and folder carry escape sequences cannot be
// instantiated (lilv's own, which name its library's path, and ours, which name the plug-in).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Lv2Features.h"
#include "Lv2Identity.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

// Reads the whole file at once. A file that does not exist yet gives an empty string and no
// failure, so the polling below can start before the child has opened its output.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Lv2TerminalTextTest, APlugInsLogLinesArePrintedEscaped) {
  lv2bridge::Lv2Plugin plugin{"urn:korvani:test:logger", "Logger", "/nowhere", {'Tlog', 'Tlg0'}, nullptr, "", "", ""};
  LV2_Worker_Schedule schedule{};
  lv2bridge::Lv2Features features(plugin, &schedule);
  const LV2_Log_Log* log = nullptr;
  // The feature array ends with a null pointer, which is what stops the loop. The log feature's
  // data holds the handle and the printf that a plug-in would call.
  for (const LV2_Feature* const* f = features.ForInstance(48000, 256, 8192); *f; ++f)
    if (std::string((*f)->URI) == LV2_LOG__log) log = static_cast<const LV2_Log_Log*>((*f)->data);
  ASSERT_NE(log, nullptr);
  // Capturing starts only now because the whole captured text is compared: anything printed during
  // setup would break the match.
  testing::internal::CaptureStderr();
  // Control bytes in the arguments come out as visible text, byte 0x1b as the four characters
  // \x1b, while the newline that ends the format stays a real one.
  log->printf(log->handle, 0, "loaded %s from %s\n", "\x1b]0;owned\x07", "/tmp/\x1b[31mred");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "korvani: LV2: loaded \\x1b]0;owned\\x07 from /tmp/\\x1b[31mred\n");
}

// A plug-in whose library does not load is left out when the list is built, and the stored
// choice of it is named in the dialog: both with the names escaped.
TEST(Lv2TerminalTextTest, APlugInWhoseLibraryDoesNotLoadIsNamedEscapedAndSoIsTheLoadersMessage) {
  testsupport::TempDir dir;
  const std::string uri = "urn:korvani:test:evil";
  const std::string bundle = dir.path() + "/lv2/evil\x1b[31m.lv2";
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle + "/evil.so") << "not a library";
  // The name's control characters are written as Turtle escapes, so the manifest holds plain text
  // and they come into being when it is parsed. The folder's name carries the raw byte itself.
  std::ofstream(bundle + "/manifest.ttl")
      << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
         "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
         "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
         "<"
      << uri
      << "> a lv2:Plugin, lv2:InstrumentPlugin ;\n"
         "  doap:name \"Evil\\u001b]0;owned\\u0007\" ;\n"
         "  lv2:binary <evil.so> ;\n"
         "  lv2:port [ a lv2:InputPort, atom:AtomPort ; atom:bufferType atom:Sequence ; atom:supports midi:MidiEvent "
         ";\n"
         "             lv2:index 0 ; lv2:symbol \"in\" ; lv2:name \"In\" ] ,\n"
         "           [ a lv2:OutputPort, lv2:AudioPort ; lv2:index 1 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n";
  const lv2bridge::CodePair codes = lv2bridge::CodesOf(uri);
  const std::string config = dir.path() + "/config";
  std::filesystem::create_directories(config + "/korvani");
  // The codes are stored as signed decimal numbers: 'aumu' is 0x61756d75, written as 1635085685.
  // They come from the same URI as the manifest's, so the stored choice means this plug-in.
  std::ofstream(config + "/korvani/preferences.json")
      << "{\"type\": " << static_cast<SInt32>('aumu') << ", \"subtype\": " << static_cast<SInt32>(codes.subtype)
      << ", \"manufacturer\": " << static_cast<SInt32>(codes.manufacturer) << "}";

  const std::string errors = dir.path() + "/stderr.txt";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("LV2_PATH", (dir.path() + "/lv2").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
    setenv("KORVANI_AUDIO_BACKENDS", "null", 1);
    // Redirected before the exec, since the open descriptor passes to the new program and catches
    // what its libraries print too.
    if (!freopen(errors.c_str(), "w", stderr)) _exit(126);
    execl(KORVANI_PROGRAM, KORVANI_PROGRAM, static_cast<char*>(nullptr));
    // Reached only if the exec fails. _exit skips the exit handlers and the buffered output copied
    // from the test process.
    _exit(127);
  }
  const bool said =
      testsupport::WaitFor([&] { return ReadFile(errors).find("cannot be played") != std::string::npos; }, 30);
  // The program is ended and reaped before any check, so a failed one leaves no process behind,
  // and the file is read again once nothing more can be written.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  const std::string text = ReadFile(errors);
  EXPECT_TRUE(said) << text;
  EXPECT_NE(text.find("the LV2 plug-in Evil\\x1b]0;owned\\x07 (" + uri + ") cannot be used"), std::string::npos)
      << text;
  EXPECT_NE(text.find("skipping LV2 plug-in " + uri + " ("), std::string::npos) << text;
  EXPECT_NE(text.find("evil\\x1b[31m.lv2/evil.so"), std::string::npos) << "the loader's message names the library:\n"
                                                                       << text;
  // Searches all of the output, so a raw escape in a line not looked for above fails as well.
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "a raw escape reached standard error:\n" << text;
}

}  // namespace
