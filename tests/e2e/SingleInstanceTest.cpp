// One Korvani at a time: `korvani FILE` while Korvani runs hands the file to the running program
// and ends with status 0, leaving one JACK client; --new-instance starts a second one on purpose.
#include <gtest/gtest.h>
#include <signal.h>
#include <jack/jack.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Program.h"
#include "support/FileList.h"
#include "support/JackServer.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

using testsupport::JackServer;
using testsupport::TempDir;

// Starts several copies of the program on one JACK server and tells them apart by client name:
// JACK gives the first korvani, and a second one beside it korvani-01. The copies in a test share
// the runtime folder, where a later one finds the running one, and the config folder, whose
// preferences file shows what the running one did with a file handed to it. The tests wait for the
// first program's output ports before they start another, so that there is a running program to
// find.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    mServer = std::make_unique<JackServer>();
    ASSERT_TRUE(mServer->running());
    // The XDG base directory rules want the runtime folder open to its owner alone.
    chmod(mRuntime.path().c_str(), 0700);
  }

  std::map<std::string, std::string> Environment() {
    return {{"XDG_CONFIG_HOME", mConfig.path()},
            {"XDG_RUNTIME_DIR", mRuntime.path()},
            {"KORVANI_COMPONENT_PATH", KORVANI_REAL_COMPONENTS},
            {"JACK_DEFAULT_SERVER", mServer->name()},
            {"KORVANI_AUDIO_BACKENDS", ""},
            {"KORVANI_TEST_AUDIO_DEVICES", ""}};
  }
  std::string Preferences() {
    std::ifstream in(mConfig.path() + "/korvani/preferences.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A string of the preferences file (no escapes in the paths used here).
  std::string StringValue(const std::string& key) {
    // With "midiFileLoaded": "/tmp/a.mid" in the file, at is the quote before the key, open the
    // first quote after the colon and close the one after that, which gives /tmp/a.mid. The value
    // has to be a string; a missing key gives an empty result.
    const std::string prefs = Preferences();
    const size_t at = prefs.find('"' + key + '"');
    if (at == std::string::npos) return {};
    const size_t open = prefs.find('"', prefs.find(':', at));
    const size_t close = prefs.find('"', open + 1);
    return open == std::string::npos || close == std::string::npos ? std::string()
                                                                   : prefs.substr(open + 1, close - open - 1);
  }
  void End(Program& program) {
    program.Signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(program.Wait(15, &code)) << "the program did not end";
    EXPECT_EQ(code, 0) << program.StandardError();
  }

  TempDir mConfig;
  TempDir mRuntime;
  TempDir mFiles;
  std::unique_ptr<JackServer> mServer;
};

TEST_F(SingleInstanceTest, AFileOpenedWhileKorvaniRunsGoesToTheRunningProgram) {
  Program first(Environment());
  ASSERT_TRUE(WaitFor([&] { return !mServer->Ports("^korvani:.*out", JackPortIsOutput).empty(); }, 15))
      << first.StandardError();

  const std::string song = mFiles.WriteFile("handed over.mid", testsupport::TinyMIDIFile());
  Program second(Environment(), {song});
  bool secondClient = false;
  int code = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        // Looked at on every poll and remembered, because a client that came and went would be
        // gone by the time the program has ended. Wait with 0 seconds just asks whether it has.
        if (!mServer->Ports("^korvani-01:").empty()) secondClient = true;
        return second.Wait(0, &code);
      },
      15))
      << "the second program did not end: " << second.StandardError();
  EXPECT_EQ(code, 0) << second.StandardError();
  EXPECT_FALSE(secondClient) << "the second program made a JACK client of its own";
  EXPECT_TRUE(second.StandardError().empty()) << second.StandardError();

  // The running program listed the file and loaded it.
  EXPECT_TRUE(WaitFor([&] { return Preferences().find(song) != std::string::npos; }, 10)) << Preferences();
  // The path found anywhere in the preferences shows that the file was listed; this key shows that
  // it was loaded.
  EXPECT_TRUE(WaitFor([&] { return StringValue("midiFileLoaded") == song; }, 10)) << "loaded: " << Preferences();
  EXPECT_TRUE(first.Running()) << first.StandardError();
  EXPECT_TRUE(mServer->Ports("^korvani-01:").empty());
  EXPECT_FALSE(mServer->Ports("^korvani:").empty()) << "one JACK client: the first program's";
  End(first);
}

TEST_F(SingleInstanceTest, NewInstanceStartsASecondProgramOnPurpose) {
  Program first(Environment());
  ASSERT_TRUE(WaitFor([&] { return !mServer->Ports("^korvani:.*out", JackPortIsOutput).empty(); }, 15))
      << first.StandardError();
  Program second(Environment(), {"--new-instance"});
  ASSERT_TRUE(WaitFor([&] { return !mServer->Ports("^korvani-01:.*out", JackPortIsOutput).empty(); }, 15))
      << second.StandardError();
  End(second);
  // The first one still takes what is opened.
  Program third(Environment(), {mFiles.WriteFile("later.mid", testsupport::TinyMIDIFile())});
  int code = -1;
  // No signal is sent to the third program: it has to end by itself after handing the file over.
  // Had it started up as a player, it would run on past the 15 seconds.
  ASSERT_TRUE(third.Wait(15, &code)) << third.StandardError();
  EXPECT_EQ(code, 0) << third.StandardError();
  End(first);
}

TEST_F(SingleInstanceTest, WhenTheProgramHasEndedTheNextOneStartsItself) {
  {
    Program first(Environment());
    ASSERT_TRUE(WaitFor([&] { return !mServer->Ports("^korvani:.*out", JackPortIsOutput).empty(); }, 15))
        << first.StandardError();
    first.Signal(SIGKILL);  // its socket file stays behind
    int code = -1;
    ASSERT_TRUE(first.Wait(15, &code));
  }
  // The server may take a moment to drop the killed client. Until its ports are gone, they could
  // satisfy the wait below in place of the new program's, and the new client could be named
  // korvani-01.
  ASSERT_TRUE(WaitFor([&] { return mServer->Ports("^korvani:").empty(); }, 10));
  Program next(Environment());
  EXPECT_TRUE(WaitFor([&] { return !mServer->Ports("^korvani:.*out", JackPortIsOutput).empty(); }, 15))
      << next.StandardError();
  End(next);
}

}  // namespace
}  // namespace e2e
