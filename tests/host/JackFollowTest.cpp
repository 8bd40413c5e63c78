// The real host on a private JACK server while the server and its MIDI sources come and go:
// the menus show what is there and what is played on, the buffer size is the server's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "HostFixture.h"
#include "backends/Backends.h"
#include "support/JackServer.h"
#include "support/Utf8.h"
#include "support/WaitFor.h"

namespace hosttest {
namespace {

const std::string kHowToGetSound =
    " To hear Korvani, start JACK (or PipeWire's JACK): Korvani plays to it by itself. Or choose an ALSA device from "
    "the Audio Output menu.";

using testsupport::WaitFor;

class JackFollowTest : public HostTest {
 protected:
  void SetUp() override {
    if (!testsupport::JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    StartServer(128);
  }
  void TearDown() override {
    // The host is never deleted; its JACK client is closed before the server goes.
    tb::backends::ProcessJack()->Shutdown();
    another.reset();
    server.reset();
  }

  // A second server under another name, started now; "JACK (<its name>)".
  std::string StartAnother() {
    another = testsupport::JackServer::Start(48000, 128, testsupport::JackServer::Kind::kAnother);
    EXPECT_TRUE(another);
    return another ? "JACK (" + another->name() + ")" : std::string();
  }

  // Waits until the menu holds the item (or no longer does), and says how long that took since
  // `start`.
  bool Listed(const std::string& title, bool listed = true,
              std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now()) {
    const bool held = Until([&] {
      const std::vector<std::string> titles = MenuTitles(kOutputDeviceMenuID);
      return (std::find(titles.begin(), titles.end(), title) != titles.end()) == listed;
    });
    std::fprintf(stderr, "%s %s the menu after %.0f ms\n", title.c_str(), listed ? "in" : "out of",
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return held;
  }

  void StartServer(unsigned period) {
    mDevices.reset();  // the JACK server and the Null Output, as the program has them
    server = testsupport::JackServer::Start(48000, period);
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->ResetAudioHardwareWithServer());
  }

  // Waits while the event loop runs (the toolbox's notifications arrive through it).
  bool Until(const std::function<bool()>& condition, double seconds = 10) {
    return WaitFor(
        [&] {
          TBProcessEvents(10);
          return condition();
        },
        seconds);
  }

  std::string Checked(MenuID menu) {
    const std::vector<std::string> titles = MenuTitles(menu);
    const std::vector<bool> marks = MenuMarks(menu);
    std::string checked;
    for (size_t i = 0; i < titles.size(); ++i)
      if (marks[i]) checked += (checked.empty() ? "" : ", ") + titles[i];
    return checked;
  }

  std::string Status(ProbeHost* host) {
    CFStringRef text = host->Editor()->mEditWindow->GetNotice();
    return text != nullptr ? TBStringToUtf8(text) : std::string();
  }

  std::string Device() const { return "JACK (" + server->name() + ")"; }

  std::unique_ptr<testsupport::JackServer> server;
  std::unique_ptr<testsupport::JackServer> another;
  testsupport::ScopedEnv audio{"KORVANI_AUDIO_BACKENDS", "jack,null"};
  testsupport::ScopedEnv midi{"KORVANI_MIDI_BACKENDS", "jack"};
};

TEST_F(JackFollowTest, AKilledServerChecksTheNullOutputAndSaysSoAndItsReturnChecksItAgain) {
  ProbeHost* host = StartHost();
  ASSERT_EQ(Checked(kOutputDeviceMenuID), Device());
  ASSERT_TRUE(WaitFor([&] { return server->Connected("korvani:out_1", "system:playback_1"); }));

  server->Kill(SIGKILL);
  EXPECT_TRUE(Until([&] { return Checked(kOutputDeviceMenuID) == "Null Output"; })) << Checked(kOutputDeviceMenuID);
  EXPECT_EQ(MenuTitles(kOutputDeviceMenuID), std::vector<std::string>{"Null Output"})
      << "the dead server is not offered";
  EXPECT_EQ(Status(host), "\"" + Device() + "\" has gone away: playing to the Null Output (silent)." + kHowToGetSound);
  EXPECT_NE(host->Instrument().Unit(), nullptr) << "the instrument plays on";

  ASSERT_TRUE(server->Restart());
  EXPECT_TRUE(Until([&] { return Checked(kOutputDeviceMenuID) == Device(); })) << Checked(kOutputDeviceMenuID);
  EXPECT_EQ(MenuTitles(kOutputDeviceMenuID), (std::vector<std::string>{Device(), "Null Output"}));
  EXPECT_EQ(Status(host), "\"" + Device() + "\" is back: playing to it again.");
  EXPECT_TRUE(WaitFor([&] {
    return server->Connected("korvani:out_1", "system:playback_1") &&
           server->Connected("korvani:out_2", "system:playback_2");
  }));
  // Chosen from the menu, the device is taken (and stored).
  ASSERT_TRUE(host->HandleCommand(kHostDeviceCommandBase + 0));
  ReloadPrefs();
  EXPECT_EQ(StringPref("name"), Device());
}

TEST_F(JackFollowTest, ASequencerStartedLaterIsConnectedChosenAgainAfterItsReturnAndAllSourcesTakesEvery) {
  ProbeHost* host = StartHost();
  const pid_t late = server->SpawnClient({"jack_midiseq", "late", "24000", "0", "60", "4000"}, "late:out");
  ASSERT_GT(late, 0);
  EXPECT_TRUE(Until([&] { return MenuTitles(kMIDISourceMenuID).front() == "late:out"; })) << Checked(kMIDISourceMenuID);
  EXPECT_TRUE(WaitFor([&] { return server->Connected("late:out", "korvani:Input Port"); }));

  // Chosen, stopped, started again: connected again.
  ASSERT_TRUE(host->HandleCommand(kHostMIDISourceCommandBase + 0));
  const pid_t other = server->SpawnClient({"jack_midiseq", "other", "24000", "0", "64", "4000"}, "other:out");
  ASSERT_GT(other, 0);
  EXPECT_TRUE(Until([&] { return MenuTitles(kMIDISourceMenuID).size() == 4; }));
  EXPECT_FALSE(server->Connected("other:out", "korvani:Input Port")) << "one source is chosen";
  kill(late, SIGTERM);
  waitpid(late, nullptr, 0);
  EXPECT_TRUE(Until([&] { return Checked(kMIDISourceMenuID).empty(); })) << Checked(kMIDISourceMenuID);
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "late", "24000", "0", "60", "4000"}, "late:out"), 0);
  EXPECT_TRUE(Until([&] { return Checked(kMIDISourceMenuID) == "late:out"; })) << Checked(kMIDISourceMenuID);
  EXPECT_TRUE(WaitFor([&] { return server->Connected("late:out", "korvani:Input Port"); }));
  EXPECT_FALSE(server->Connected("other:out", "korvani:Input Port"));

  ASSERT_TRUE(host->HandleCommand(kHostCommandAllMIDISources));
  EXPECT_TRUE(WaitFor([&] {
    return server->Connected("other:out", "korvani:Input Port") && server->Connected("late:out", "korvani:Input Port");
  }));
  EXPECT_EQ(host->MIDIInput().Source(), -1);
}

TEST_F(JackFollowTest, AServerUnderAnotherNameIsListedWhileItRunsAndChoosingItMovesThePortsAndTheMIDIThere) {
  // A keyboard of the same name on both servers, chosen as the MIDI source on the first.
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "keys", "24000", "0", "60", "4000"}, "keys:out"), 0);
  ProbeHost* host = StartHost();
  ASSERT_EQ(MenuTitles(kOutputDeviceMenuID), (std::vector<std::string>{Device(), "Null Output"}));
  const std::vector<std::string> sources = MenuTitles(kMIDISourceMenuID);
  const auto keys = std::find(sources.begin(), sources.end(), "keys:out");
  ASSERT_NE(keys, sources.end()) << testing::PrintToString(sources);
  ASSERT_TRUE(host->HandleCommand(kHostMIDISourceCommandBase + static_cast<UInt32>(keys - sources.begin())));
  ASSERT_EQ(Checked(kMIDISourceMenuID), "keys:out");
  const auto started = std::chrono::steady_clock::now();
  const std::string other = StartAnother();
  ASSERT_TRUE(Listed(other, true, started)) << testing::PrintToString(MenuTitles(kOutputDeviceMenuID));
  EXPECT_EQ(MenuTitles(kOutputDeviceMenuID), (std::vector<std::string>{Device(), other, "Null Output"}));
  EXPECT_EQ(Checked(kOutputDeviceMenuID), Device()) << "listed, not played to";
  ASSERT_GT(another->SpawnClient({"jack_midiseq", "keys", "24000", "0", "60", "4000"}, "keys:out"), 0);

  const auto chosen = std::chrono::steady_clock::now();
  ASSERT_TRUE(host->HandleCommand(kHostDeviceCommandBase + 1));
  EXPECT_EQ(Checked(kOutputDeviceMenuID), other);
  ASSERT_TRUE(WaitFor([&] {
    return another->Connected("korvani:out_1", "system:playback_1") &&
           another->Connected("korvani:out_2", "system:playback_2");
  }));
  std::fprintf(stderr, "from the choice to the ports connected: %.0f ms\n",
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - chosen).count());
  EXPECT_TRUE(WaitFor([&] { return server->Ports("^korvani").empty(); })) << "nothing is left on the first server";
  ReloadPrefs();
  EXPECT_EQ(StringPref("name"), other) << "the choice is stored";

  // The chosen source is the keyboard of that name on the new server, and its notes reach the
  // instrument (the first server's client is closed: they can come from nowhere else).
  EXPECT_TRUE(Until([&] { return another->Connected("keys:out", "korvani:Input Port"); }));
  EXPECT_EQ(Checked(kMIDISourceMenuID), "keys:out");
  const int before = ComponentCounter(kComponentsA, "TestComponentMIDIEvents");
  EXPECT_TRUE(Until([&] { return ComponentCounter(kComponentsA, "TestComponentMIDIEvents") > before; }));
  EXPECT_EQ(Checked(kOutputDeviceMenuID), other);
  EXPECT_EQ(Checked(kBufferSizeMenuID), "128 frames");
  EXPECT_EQ(Status(host).find("gone away"), std::string::npos) << Status(host);

  // Back to the first server, then the other one goes: it leaves the menu, the first plays on.
  ASSERT_TRUE(host->HandleCommand(kHostDeviceCommandBase + 0));
  EXPECT_TRUE(WaitFor([&] { return server->Connected("korvani:out_1", "system:playback_1"); }));
  EXPECT_TRUE(WaitFor([&] { return another->Ports("^korvani").empty(); }));
  TBProcessEvents(100);  // the news of the move arrives: the menu is rebuilt no more for it
  const auto stopped = std::chrono::steady_clock::now();
  another->Kill(SIGTERM);  // returns once the server has ended
  EXPECT_TRUE(Listed(other, false, stopped));
  EXPECT_EQ(MenuTitles(kOutputDeviceMenuID), (std::vector<std::string>{Device(), "Null Output"}));
  EXPECT_EQ(Checked(kOutputDeviceMenuID), Device());
}

TEST_F(JackFollowTest, TheServerPlayedOnGoesAwayAfterAMoveAndComesBackUnderItsName) {
  ProbeHost* host = StartHost();
  const std::string other = StartAnother();
  ASSERT_TRUE(Listed(other));
  ASSERT_TRUE(host->HandleCommand(kHostDeviceCommandBase + 1));
  ASSERT_TRUE(WaitFor([&] { return another->Connected("korvani:out_1", "system:playback_1"); }));

  another->Kill(SIGKILL);
  EXPECT_TRUE(Until([&] { return Checked(kOutputDeviceMenuID) == "Null Output"; })) << Checked(kOutputDeviceMenuID);
  EXPECT_EQ(MenuTitles(kOutputDeviceMenuID), (std::vector<std::string>{Device(), "Null Output"}));
  EXPECT_EQ(Status(host), "\"" + other + "\" has gone away: playing to the Null Output (silent)." + kHowToGetSound);
  ASSERT_TRUE(another->Restart());
  EXPECT_TRUE(Until([&] { return Checked(kOutputDeviceMenuID) == other; })) << Checked(kOutputDeviceMenuID);
  EXPECT_EQ(Status(host), "\"" + other + "\" is back: playing to it again.");
  EXPECT_TRUE(WaitFor([&] { return another->Connected("korvani:out_2", "system:playback_2"); }));
  EXPECT_TRUE(server->Ports("^korvani").empty()) << "the first server was listed, not taken";
}

TEST_F(JackFollowTest, WithNoServerAtTheStartOneUnderAnotherNameIsListedAndCanBeChosen) {
  server->Kill(SIGTERM);
  mDevices.reset();
  TBResetAudioHardware();
  TBAudioHardwareStartEarly(nullptr);  // as the program starts: its ports are reserved, if nowhere yet
  ProbeHost* host = StartHost();
  ASSERT_EQ(MenuTitles(kOutputDeviceMenuID), std::vector<std::string>{"Null Output"});
  const std::string other = StartAnother();
  ASSERT_TRUE(Listed(other));
  EXPECT_EQ(Checked(kOutputDeviceMenuID), "Null Output") << "a server under another name is not taken by itself";
  ASSERT_TRUE(host->HandleCommand(kHostDeviceCommandBase + 0));
  EXPECT_EQ(Checked(kOutputDeviceMenuID), other);
  EXPECT_TRUE(WaitFor([&] { return another->Connected("korvani:out_1", "system:playback_1"); }));
  EXPECT_TRUE(WaitFor([&] { return !another->Ports("^korvani:Input Port$").empty(); })) << "the MIDI input too";
}

TEST_F(JackFollowTest, AServerThatNoLongerAnswersWhenChosenIsToldAndTheProgramPlaysOn) {
  ProbeHost* host = StartHost();
  const std::string other = StartAnother();
  ASSERT_TRUE(Listed(other));
  another->Kill(SIGKILL);  // gone before the menu heard of it (the event loop does not run here)
  EXPECT_TRUE(host->HandleCommand(kHostDeviceCommandBase + 1));
  EXPECT_EQ(Status(host).rfind("Playing to \"" + other + "\" failed: ", 0), 0u) << Status(host);
  EXPECT_TRUE(Until([&] { return Checked(kOutputDeviceMenuID) == Device(); })) << Checked(kOutputDeviceMenuID);
  EXPECT_TRUE(WaitFor([&] { return server->Connected("korvani:out_1", "system:playback_1"); })) << "back where it was";
  ReloadPrefs();
  EXPECT_NE(StringPref("name"), other);
}

TEST_F(JackFollowTest, AServerAt64FramesStaysThereAndTheCheckedSizeFollowsTheServer) {
  server.reset();
  StartServer(64);
  ProbeHost* host = StartHost();
  EXPECT_EQ(server->BufferSize(), 64u);
  EXPECT_EQ(host->Output().BufferFrames(), 64u);
  EXPECT_EQ(Checked(kBufferSizeMenuID), "64 frames");

  // Another program changes the server's size.
  const pid_t bufsize = server->Spawn({"jack_bufsize", "256"});
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return waitpid(bufsize, &status, WNOHANG) == bufsize; }));
  EXPECT_TRUE(Until([&] { return Checked(kBufferSizeMenuID) == "256 frames"; })) << Checked(kBufferSizeMenuID);
  EXPECT_EQ(host->Output().BufferFrames(), 256u);

  // The user's choice is applied and stored.
  host->HandleCommand(kHostBufferCommandBase + 128);
  EXPECT_TRUE(WaitFor([&] { return server->BufferSize() == 128u; }));
  EXPECT_TRUE(Until([&] { return Checked(kBufferSizeMenuID) == "128 frames"; })) << Checked(kBufferSizeMenuID);
  EXPECT_EQ(IntPref("audioBSize"), 128);
}

TEST_F(JackFollowTest, AStoredSizeIsAppliedToTheServer) {
  SetIntPref("audioBSize", 256);
  ProbeHost* host = StartHost();
  EXPECT_EQ(server->BufferSize(), 256u);
  EXPECT_EQ(host->Output().BufferFrames(), 256u);
  EXPECT_EQ(Checked(kBufferSizeMenuID), "256 frames");
}

}  // namespace
}  // namespace hosttest

namespace hosttest {
namespace {

// Under PipeWire's JACK API (scripts/with-pipewire.sh runs this, naming the graph's size): a
// graph shared by every program on the desktop keeps its size, and the menu shows it.
class PipeWireTest : public JackFollowTest {
 protected:
  void SetUp() override {
    const char* quantum = getenv("KORVANI_PIPEWIRE_QUANTUM");
    if (quantum == nullptr) GTEST_SKIP() << "run through scripts/with-pipewire.sh";
    graphFrames = static_cast<UInt32>(std::strtoul(quantum, nullptr, 10));
    mDevices.reset();
    TBResetAudioHardware();
  }

  // The graph's size as a JACK program sees it (jack_bufsize through PipeWire's JACK API).
  UInt32 GraphFrames() {
    FILE* tool = popen("jack_bufsize 2>/dev/null", "r");
    if (tool == nullptr) return 0;
    unsigned frames = 0;
    if (fscanf(tool, "%u", &frames) != 1) frames = 0;
    pclose(tool);
    return frames;
  }

  UInt32 graphFrames = 0;
};

TEST_F(PipeWireTest, TheCheckedBufferSizeIsTheGraphsAndTheGraphKeepsIt) {
  ASSERT_EQ(GraphFrames(), graphFrames);
  ProbeHost* host = StartHost();
  EXPECT_EQ(Checked(kOutputDeviceMenuID), "JACK (default)");
  EXPECT_EQ(host->Output().BufferFrames(), graphFrames);
  EXPECT_EQ(Checked(kBufferSizeMenuID), std::to_string(graphFrames) + " frames");
  EXPECT_EQ(GraphFrames(), graphFrames) << "nobody asked for another size";
}

}  // namespace
}  // namespace hosttest
