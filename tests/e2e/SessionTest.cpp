// The program started by a session manager: it announces itself, keeps its state in the
// session's folder under the client id as its JACK name, saves there when asked and is restored
// from there at the next open.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Program.h"
#include "nsm/TestNsmServer.h"
#include "support/JackServer.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

using testsupport::JackServer;
using testsupport::TempDir;

// Plays the session manager for real runs of the program and checks the messages it sends, the
// JACK ports it opens and the files it leaves. A test makes its TestNsmServer first, because Start
// hands that server's URL to the program, then goes through ExpectJoined before it sends requests
// and ends with SaveAndQuit. The folders belong to the fixture and outlive a single run, so what
// one program saved can be edited and opened by the next.
constexpr const char* kClientID = "Korvani.nTEST";
constexpr const char* kStateFile = "korvani/instrument-aumu-Kwvp-Kwv0.json";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    mServer = std::make_unique<JackServer>();
    ASSERT_TRUE(mServer->running());
    mFolder = mSession.path() + "/Test Session/" + kClientID;
  }

  std::unique_ptr<Program> Start(TestNsmServer& nsm) {
    return std::make_unique<Program>(
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", mConfig.path()},
                                           {"KORVANI_COMPONENT_PATH", KORVANI_REAL_COMPONENTS},
                                           {"JACK_DEFAULT_SERVER", mServer->name()},
                                           {"KORVANI_AUDIO_BACKENDS", ""},
                                           {"KORVANI_TEST_AUDIO_DEVICES", ""},
                                           {"NSM_URL", nsm.Url()}});
  }

  // Announced, opened, its ports under the client id.
  void ExpectJoined(TestNsmServer& nsm, Program& program) {
    TestNsmServer::Message announce;
    ASSERT_TRUE(nsm.WaitFor("/nsm/server/announce", "", 20, &announce)) << program.StandardError();
    ASSERT_GE(announce.strings.size(), 3u);
    EXPECT_EQ(announce.strings[0], "Korvani");
    // The capabilities come as one string with colons between them; looking for the colons too
    // matches a whole entry, not part of a longer word.
    EXPECT_NE(announce.strings[1].find(":dirty:"), std::string::npos);
    EXPECT_NE(announce.strings[1].find(":optional-gui:"), std::string::npos);
    EXPECT_EQ(announce.strings[2], "korvani");
    ASSERT_TRUE(nsm.WaitFor("/reply", "/nsm/client/open", 30)) << program.StandardError();
    EXPECT_TRUE(std::filesystem::is_directory(mFolder));
    // The pattern is a regular expression: the caret and the colon tie it to the whole client
    // name. It is polled because the ports may come after the reply.
    ASSERT_TRUE(WaitFor([&] { return !mServer->Ports(std::string("^") + kClientID + ":").empty(); }, 15))
        << "no JACK ports under the client id";
  }

  // The reply to the save is awaited before SIGTERM goes out, so the signal cannot overtake the
  // request, and the state file is looked at once the program has ended.
  void SaveAndQuit(TestNsmServer& nsm, Program& program) {
    nsm.Send("/nsm/client/save");
    ASSERT_TRUE(nsm.WaitFor("/reply", "/nsm/client/save", 15)) << program.StandardError();
    program.Signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(program.Wait(15, &code)) << "the program did not end";
    EXPECT_EQ(code, 0) << program.StandardError();
  }

  std::unique_ptr<JackServer> mServer;
  TempDir mConfig;
  TempDir mSession;
  std::string mFolder;
};

TEST_F(SessionTest, ItKeepsItsStateInTheSessionFolderAndIsRestoredFromIt) {
  {
    TestNsmServer nsm(mFolder, kClientID);
    std::unique_ptr<Program> program = Start(nsm);
    ExpectJoined(nsm, *program);
    SaveAndQuit(nsm, *program);
  }
  const std::string state = mFolder + "/" + kStateFile;
  ASSERT_TRUE(std::filesystem::exists(state)) << "the save wrote no state into the session folder";
  EXPECT_FALSE(std::filesystem::exists(mConfig.path() + "/korvani")) << "the user's own folder was written";

  // The session's copy is what the next open starts from, and the next save keeps.
  // The value after the "Cutoff" key, whatever spacing the file has, becomes 1234.5.
  const std::string text = ReadFile(state);
  const size_t key = text.find("\"Cutoff\"");
  ASSERT_NE(key, std::string::npos) << text;
  // In a line such as "Cutoff": 800.0, start moves from the colon to the 8 and end stops at the
  // comma, which gives "Cutoff": 1234.5, and leaves the rest of the file as it was.
  size_t start = text.find(':', key);
  ASSERT_NE(start, std::string::npos) << text;
  start = text.find_first_not_of(" \t\n", start + 1);
  const size_t end = text.find_first_not_of("-0123456789.e+", start);
  // A value that does not begin like a number leaves end equal to start and stops the test here,
  // before the file is overwritten.
  ASSERT_GT(end, start) << text;
  std::ofstream(state) << text.substr(0, start) + "1234.5" + text.substr(end);
  std::string log;
  {
    TestNsmServer nsm(mFolder, kClientID);
    std::unique_ptr<Program> program = Start(nsm);
    ExpectJoined(nsm, *program);
    SaveAndQuit(nsm, *program);
    log = program->StandardError();
  }
  // 1234.5 is exact in binary floating point, so loading and saving it need not change its digits.
  EXPECT_NE(ReadFile(state).find("1234.5"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(mConfig.path() + "/korvani"));
}

// A program change from a keyboard changes the sound: the session hears that it is dirty, the
// state in the folder stays as saved until the session saves, and after the save it is clean.
TEST_F(SessionTest, AChangedSoundIsDirtyUntilTheSessionSaves) {
  TestNsmServer nsm(mFolder, kClientID);
  std::unique_ptr<Program> program = Start(nsm);
  ExpectJoined(nsm, *program);
  // This first save gives the text that the later comparisons are made against.
  nsm.Send("/nsm/client/save");
  ASSERT_TRUE(nsm.WaitFor("/reply", "/nsm/client/save", 15)) << program->StandardError();
  ASSERT_TRUE(nsm.WaitFor("/nsm/client/is_clean", "", 15));
  const std::string state = mFolder + "/" + kStateFile;
  const std::string saved = ReadFile(state);

  const std::vector<std::string> inputs = mServer->Ports(std::string("^") + kClientID + ":", JackPortIsInput);
  ASSERT_FALSE(inputs.empty());
  const pid_t sender = mServer->Spawn({KORVANI_PROGRAM_CHANGE, inputs[0], "3"});
  int status = -1;
  // WNOHANG makes waitpid return at once while the sender still runs, so the limit of 20 seconds
  // holds; the call that succeeds also reaps the child.
  ASSERT_TRUE(WaitFor([&] { return waitpid(sender, &status, WNOHANG) == sender; }, 20));
  // Awaited before the file is read: without it, an unchanged file could just mean that the
  // program change had not arrived yet.
  ASSERT_TRUE(nsm.WaitFor("/nsm/client/is_dirty", "", 15)) << program->StandardError();
  EXPECT_EQ(ReadFile(state), saved) << "the state was written before the session saved";

  SaveAndQuit(nsm, *program);
  EXPECT_TRUE(nsm.WaitFor("/nsm/client/is_clean", "", 5));
  EXPECT_NE(ReadFile(state), saved) << "the save did not write the changed sound";
}

TEST_F(SessionTest, ItShowsAndHidesItsWindowWhenTheSessionAsks) {
  TestNsmServer nsm(mFolder, kClientID);
  std::unique_ptr<Program> program = Start(nsm);
  ExpectJoined(nsm, *program);
  // The first showing is awaited without a request, so that the hide request below cannot overtake
  // it.
  ASSERT_TRUE(nsm.WaitFor("/nsm/client/gui_is_shown", "", 15)) << program->StandardError();
  nsm.Send("/nsm/client/hide_optional_gui");
  EXPECT_TRUE(nsm.WaitFor("/nsm/client/gui_is_hidden", "", 15)) << program->StandardError();
  nsm.Send("/nsm/client/show_optional_gui");
  EXPECT_TRUE(nsm.WaitFor("/nsm/client/gui_is_shown", "", 15)) << program->StandardError();
  SaveAndQuit(nsm, *program);
}

}  // namespace
}  // namespace e2e
