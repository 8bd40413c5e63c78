// The program as a user runs it: a JACK server, a MIDI sequencer no one here wrote playing into
// it, a recorder listening to what comes out.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "Program.h"
#include "support/AudioAnalysis.h"
#include "support/FileList.h"
#include "support/JackServer.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

using testsupport::JackServer;
using testsupport::ScopedEnv;
using testsupport::TempDir;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    mServer = std::make_unique<JackServer>();
    ASSERT_TRUE(mServer->running());
  }

  std::map<std::string, std::string> Environment(const std::string& components = KORVANI_REAL_COMPONENTS) {
    return {{"XDG_CONFIG_HOME", mConfig.path()},
            {"KORVANI_COMPONENT_PATH", components},
            {"JACK_DEFAULT_SERVER", mServer->name()},
            {"KORVANI_AUDIO_BACKENDS", ""},
            {"KORVANI_TEST_AUDIO_DEVICES", ""}};
  }

  std::vector<std::string> AudioOutputs() { return mServer->Ports("^korvani:.*out", JackPortIsOutput); }
  std::vector<std::string> MIDIInputs() { return mServer->Ports("^korvani:", JackPortIsInput); }

  // Waits until the program has its JACK ports and has connected the sequencer's output.
  void WaitUntilPlaying(const std::string& sequencerPort) {
    ASSERT_TRUE(WaitFor([&] { return !AudioOutputs().empty(); }, 15)) << "no audio output ports of the program";
    ASSERT_TRUE(WaitFor(
        [&] {
          for (const std::string& input : MIDIInputs())
            if (mServer->Connected(sequencerPort, input)) return true;
          return false;
        },
        10))
        << "the program did not connect the MIDI source";
  }

  // A one-second loop: note 69 held for 0.8 s.
  void StartSequencerPlayingNote69() {
    ASSERT_GT(mServer->SpawnClient({"jack_midiseq", "seq", "48000", "0", "69", "38400"}, "seq:out"), 0);
    ASSERT_TRUE(WaitFor([&] { return !mServer->Ports("^seq:").empty(); }, 10));
  }

  void ExpectNote69At440Hz(Program& program) {
    WaitUntilPlaying("seq:out");
    std::vector<std::string> outputs = AudioOutputs();
    ASSERT_FALSE(outputs.empty()) << program.StandardError();
    unsigned rate = 0;
    std::vector<float> samples = Record(outputs[0], 3, &rate);
    ASSERT_EQ(rate, 48000u);
    ASSERT_GT(samples.size(), 48000u * 2) << program.StandardError();
    EXPECT_GT(testsupport::RmsDb(samples.data(), samples.size()), -50.0) << "the recording is silent";
    EXPECT_NEAR(testsupport::PeakFrequency(samples.data(), samples.size(), rate, 100, 2000), 440.0, 2.0);
    EXPECT_TRUE(program.Running()) << program.StandardError();
  }

  std::vector<float> Record(const std::string& port, double seconds, unsigned* rate) {
    std::string wav = mConfig.path() + "/recording.wav";
    pid_t recorder = mServer->Spawn({"jack_rec", "-f", wav, "-d", std::to_string(seconds), "-b", "16", port});
    int status = 0;
    EXPECT_TRUE(WaitFor([&] { return waitpid(recorder, &status, WNOHANG) == recorder; }, seconds + 10));
    return ReadWavFirstChannel(wav, rate);
  }

  // SIGTERM ends the program with status 0; its client leaves the server before the server
  // is stopped (a server stopped while a client is leaving waits out its timeout).
  void EndAndWaitForItsPorts(Program& program, const std::string& ports) {
    program.Signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(program.Wait(15, &code)) << "the program did not end";
    EXPECT_EQ(code, 0) << program.StandardError();
    EXPECT_TRUE(WaitFor([&] { return mServer->Ports(ports).empty(); }, 5)) << "its JACK ports are gone";
  }

  TempDir mConfig;
  std::unique_ptr<JackServer> mServer;
};

TEST_F(ProgramTest, Note69FromASequencerSoundsAt440Hz) {
  StartSequencerPlayingNote69();
  Program program(Environment());
  ExpectNote69At440Hz(program);
}

// Installed under a prefix of its own (or from the package, when KORVANI_INSTALLED_PROGRAM names
// it), the program finds its instrument and interface file beside itself, with no variable
// pointing at them and nothing in the user's folder.
TEST_F(ProgramTest, InstalledItFindsItsOwnInstrumentAndPlaysNote69At440Hz) {
  TempDir prefix, userData;
  std::unique_ptr<ScopedEnv> installed;
  const char* named = getenv("KORVANI_INSTALLED_PROGRAM");
  if (named == nullptr || *named == '\0') {
    const std::string install =
        "'" CMAKE_COMMAND "' --install '" KORVANI_BUILD_DIR "' --prefix '" + prefix.path() + "/some/where' >/dev/null";
    ASSERT_EQ(system(install.c_str()), 0) << install;
    installed =
        std::make_unique<ScopedEnv>("KORVANI_INSTALLED_PROGRAM", (prefix.path() + "/some/where/bin/korvani").c_str());
  }
  StartSequencerPlayingNote69();
  std::map<std::string, std::string> environment = Environment("");
  environment["KORVANI_NIB_PATH"] = "";
  environment["XDG_DATA_HOME"] = userData.path();
  Program program(environment);
  ExpectNote69At440Hz(program);
}

// Connects two ports through a short-lived client of our own; false until both exist and
// their clients are active.
bool ConnectPorts(const std::string& source, const std::string& destination) {
  jack_client_t* client = jack_client_open("e2e-connect", JackNoStartServer, nullptr);
  if (!client) return false;
  const int result = jack_connect(client, source.c_str(), destination.c_str());
  jack_client_close(client);
  return result == 0 || result == EEXIST;
}

TEST_F(ProgramTest, ItsJackPortsAreThereWhileItIsStillStartingAndKeepTheirConnections) {
  ASSERT_GT(mServer->SpawnClient({"jack_midiseq", "seq", "48000", "0", "69", "38400"}, "seq:out"), 0);
  // The instrument's opening waits for this file, and the window comes after the instrument.
  const std::string release = mConfig.path() + "/release-the-instrument";
  std::map<std::string, std::string> environment = Environment(KORVANI_HELD_COMPONENTS);
  environment["KORVANI_TEST_HOLD_FILE"] = release;
  Program program(environment);
  const std::vector<std::string> expected = {"korvani:Input Port", "korvani:out_1", "korvani:out_2"};
  auto ports = [&] {
    std::vector<std::string> names = mServer->Ports("^korvani:");
    std::sort(names.begin(), names.end());
    return names;
  };
  ASSERT_TRUE(WaitFor([&] { return ports() == expected; }, 15))
      << "ports while starting: " << testing::PrintToString(ports());
  // Another program connects to them before the window is there.
  ASSERT_TRUE(WaitFor([&] { return ConnectPorts("korvani:out_1", "system:playback_2"); }, 10));
  ASSERT_TRUE(WaitFor([&] { return ConnectPorts("seq:out", "korvani:Input Port"); }, 10));
  EXPECT_TRUE(program.Running()) << program.StandardError();

  std::ofstream(release).put('\n');
  // The device and the MIDI input took those same ports over: connected to the playback as a
  // started device is, the early connections kept, no second port of either kind.
  ASSERT_TRUE(WaitFor([&] { return mServer->Connected("korvani:out_1", "system:playback_1"); }, 15))
      << program.StandardError();
  EXPECT_TRUE(mServer->Connected("korvani:out_1", "system:playback_2"));
  EXPECT_TRUE(mServer->Connected("seq:out", "korvani:Input Port"));
  EXPECT_EQ(ports(), expected);
  EXPECT_TRUE(program.Running()) << program.StandardError();
}

TEST_F(ProgramTest, WithoutAJackServerItStartsOnAnotherDevice) {
  std::map<std::string, std::string> environment = Environment();
  environment["JACK_DEFAULT_SERVER"] = mServer->name() + "-not-running";
  Program program(environment);
  // The instrument is remembered once it plays into the output device.
  const std::string preferences = mConfig.path() + "/korvani/preferences.json";
  ASSERT_TRUE(WaitFor([&] { return access(preferences.c_str(), F_OK) == 0; }, 15)) << program.StandardError();
  program.Signal(SIGINT);
  int code = -1;
  ASSERT_TRUE(program.Wait(15, &code)) << "the program did not quit";
  EXPECT_EQ(code, 0) << program.StandardError();
  EXPECT_EQ(program.StandardError().find("failed"), std::string::npos) << program.StandardError();
  EXPECT_TRUE(mServer->Ports("^korvani").empty());
}

TEST_F(ProgramTest, QuitEndsTheProgramWithStatusZero) {
  Program program(Environment());
  ASSERT_TRUE(WaitFor([&] { return !AudioOutputs().empty(); }, 15)) << program.StandardError();
  // Ctrl+C in the terminal quits as the menu's Quit does.
  program.Signal(SIGINT);
  int code = -1;
  ASSERT_TRUE(program.Wait(15, &code)) << "the program did not quit";
  EXPECT_EQ(code, 0) << program.StandardError();
  EXPECT_EQ(program.StandardError().find("failed"), std::string::npos) << program.StandardError();
  EXPECT_TRUE(WaitFor([&] { return mServer->Ports("^korvani:").empty(); }, 5)) << "its JACK ports are gone";
}

TEST_F(ProgramTest, WithoutTheInstrumentTheProgramSaysSoAndFails) {
  TempDir empty;
  Program program(Environment(empty.path()));
  int code = 0;
  ASSERT_TRUE(program.Wait(20, &code));
  EXPECT_NE(code, 0);
  std::string said = program.StandardError();
  EXPECT_NE(said.find("is not installed"), std::string::npos) << said;
  EXPECT_NE(said.find(empty.path()), std::string::npos) << "names where it looked: " << said;
}

TEST_F(ProgramTest, TheJackNameOptionNamesItsJackClient) {
  Program program(Environment(), {"--jack-name", "second-synth"});
  ASSERT_TRUE(WaitFor([&] { return !mServer->Ports("^second-synth:.*out", JackPortIsOutput).empty(); }, 15))
      << program.StandardError();
  EXPECT_TRUE(AudioOutputs().empty()) << "no client of the default name";
  EndAndWaitForItsPorts(program, "^second-synth:");
}

TEST_F(ProgramTest, MIDIFilesOnTheCommandLineAreListedAndRememberedAndAMissingOneIsTold) {
  TempDir files;
  const std::string song = files.WriteFile("song.mid", testsupport::TinyMIDIFile());
  const std::string missing = files.path() + "/missing.mid";
  Program program(Environment(), {song, missing});
  ASSERT_TRUE(WaitFor([&] { return !AudioOutputs().empty(); }, 15)) << program.StandardError();
  EndAndWaitForItsPorts(program, "^korvani:");
  EXPECT_NE(program.StandardError().find(missing), std::string::npos) << program.StandardError();
  std::ifstream in(mConfig.path() + "/korvani/preferences.json");
  std::stringstream prefs;
  prefs << in.rdbuf();
  EXPECT_NE(prefs.str().find(song), std::string::npos) << "the list is remembered: " << prefs.str();
  EXPECT_EQ(prefs.str().find(missing), std::string::npos) << prefs.str();
}

// Options that answer and end at once: neither Qt nor JACK is started for them, so that they
// work without a display and without a server (Qt would complain of the missing display).
struct OptionRow {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string output;  // what standard output holds, or starts with
  std::string error;   // what standard error holds, or starts with
};

void PrintTo(const OptionRow& row, std::ostream* out) { *out << row.name; }

class ProgramOptionsTest : public ::testing::TestWithParam<OptionRow> {};

TEST_P(ProgramOptionsTest, AnswersAndEndsWithoutADisplay) {
  const OptionRow& row = GetParam();
  TempDir config;
  Program program({{"XDG_CONFIG_HOME", config.path()},
                   {"QT_QPA_PLATFORM", ""},
                   {"DISPLAY", ""},
                   {"WAYLAND_DISPLAY", ""},
                   {"JACK_DEFAULT_SERVER", "korvani-no-such-server"}},
                  row.arguments);
  int code = -1;
  ASSERT_TRUE(program.Wait(10, &code)) << "the program did not end";
  EXPECT_EQ(code, row.status) << program.StandardError();
  EXPECT_EQ(program.StandardOutput().substr(0, row.output.size()), row.output);
  std::string said = program.StandardError();
  said = said.substr(0, said.find("[the program ended"));
  if (row.error.empty()) {
    EXPECT_EQ(said, "");
  } else {
    EXPECT_EQ(said.substr(0, row.error.size()), row.error);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line: " << said;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ProgramOptionsTest,
    ::testing::Values(
        OptionRow{"Help", {"--help"}, 0, "Usage: korvani [OPTION]... [MIDI-FILE]...\n", ""},
        OptionRow{"HelpAmongFiles", {"a.mid", "-h"}, 0, "Usage: korvani", ""},
        OptionRow{"Version", {"--version"}, 0, "korvani " KORVANI_VERSION "\n", ""},
        OptionRow{"UnknownOption", {"--frobnicate"}, 2, "", "korvani: unknown option --frobnicate; usage: korvani"},
        OptionRow{"JackNameWithoutAName", {"--jack-name"}, 2, "", "korvani: --jack-name needs a name; usage:"}),
    [](const ::testing::TestParamInfo<OptionRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
