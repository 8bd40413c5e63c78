// An LV2 instrument chosen from the Instrument menu: it plays in the host's graph, comes back at
// the next start, and when it is no longer installed the program starts with Korvani's
// synthesizer and says why in one line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Lv2Fixture.h"
#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "host/MusicDeviceHosting.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingMIDI.h"
#include "toolbox/testing/TestingPreferences.h"

namespace {

class Host : public MusicDeviceHosting {
 public:
};

// Never deleted: the application object's destructor ends the process.
Host* Start() {
  auto* host = new Host;
  host->Start({{}, true, false});
  return host;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class InstrumentChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TBPreferencesReload();
    TBMIDIReset();
    TBResetAudioHardware();
  }
  void TearDown() override { TBResetAudioHardware(); }

  std::string PrefsPath() const { return config.path() + "/korvani/preferences.json"; }

  testsupport::TempDir config;
  testsupport::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
  testsupport::TempDir data;
  testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().c_str()};
  testsupport::ScopedEnv audio{"KORVANI_AUDIO_BACKENDS", "null"};
  testsupport::ScopedEnv midi{"KORVANI_MIDI_BACKENDS", "virtual"};
};

TEST_F(InstrumentChoiceTest, JX10ChosenIsBackAtTheNextStartAndGoneItGivesWayToTheSynthesizer) {
  const ComponentDescription jx10 = lv2test::FindInstrument("MDA JX10");
  ASSERT_EQ(jx10.componentType, kAudioUnitType_MusicDevice);

  Host* first = Start();
  ASSERT_NE(first->Instrument().Current(), nullptr);
  EXPECT_EQ(first->Instrument().Current()->componentSubType, static_cast<OSType>('Kwvp'));
  EXPECT_EQ(first->Instrument().List().Name(0), "Korvani: Polysynth");
  const SInt32 index = first->Instrument().List().IndexOf(jx10);
  ASSERT_GE(index, 1);
  ASSERT_TRUE(first->HandleCommand(kHostInstrumentCommandBase + static_cast<UInt32>(index)));
  EXPECT_EQ(first->Instrument().Current()->componentSubType, jx10.componentSubType);
  EXPECT_EQ(first->Instrument().CurrentName(), "MDA JX10");
  // The generic view shows the plug-in's parameters.
  EXPECT_NE(first->Editor()->mEditWindow->GetView(), nullptr);
  const std::string stored = ReadFile(PrefsPath());
  EXPECT_NE(stored.find(std::to_string(static_cast<SInt32>(jx10.componentSubType))), std::string::npos) << stored;

  TBPreferencesReload();
  Host* next = Start();
  ASSERT_NE(next->Instrument().Current(), nullptr);
  EXPECT_EQ(next->Instrument().Current()->componentSubType, jx10.componentSubType);
  EXPECT_EQ(next->Instrument().Current()->componentManufacturer, jx10.componentManufacturer);
  EXPECT_NE(next->Instrument().Unit(), nullptr);

  // The program itself, with a private LV2 path that holds no plug-in.
  testsupport::TempDir emptyLv2;
  const std::string errors = config.path() + "/stderr.txt";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("LV2_PATH", emptyLv2.path().c_str(), 1);
    if (!freopen(errors.c_str(), "w", stderr)) _exit(126);
    execl(KORVANI_PROGRAM, KORVANI_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string synthesizer = std::to_string(static_cast<SInt32>('Kwvp'));
  const bool switched = testsupport::WaitFor(
      [&] { return ReadFile(PrefsPath()).find("\"subtype\": " + synthesizer) != std::string::npos; }, 30);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(switched) << ReadFile(PrefsPath());
  const std::string said = ReadFile(errors);
  size_t lines = 0;
  for (size_t at = said.find("not installed any more"); at != std::string::npos;
       at = said.find("not installed any more", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << said;
  EXPECT_NE(said.find("the instrument chosen last, \"MDA JX10\""), std::string::npos) << said;
  EXPECT_NE(said.find("playing Korvani: Polysynth instead."), std::string::npos) << said;
}

}  // namespace
