// An LV2 instrument chosen from the Instrument menu: it plays in the host's graph, comes back at
// the next start, and when it cannot be played (no longer installed, or its library does not
// load) the program starts with Korvani's synthesizer, says which and why, and keeps the choice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Lv2Fixture.h"
#include "Lv2Identity.h"
#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "host/HostMenus.h"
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

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class InstrumentChoiceTest : public ::testing::Test {
 protected:
  // Runs the program with this LV2 path until its standard error holds the text, then ends it
  // with SIGTERM as a session would; what it printed.
  std::string RunProgramUntilItSays(
      const std::string& lv2Path, const std::string& text,
      const std::function<bool(pid_t)>& andThen = [](pid_t) { return true; }) {
    const std::string errors = config.path() + "/stderr.txt";
    const pid_t pid = fork();
    EXPECT_GE(pid, 0);
    if (pid == 0) {
      setenv("LV2_PATH", lv2Path.c_str(), 1);
      if (!freopen(errors.c_str(), "w", stderr)) _exit(126);
      execl(KORVANI_PROGRAM, KORVANI_PROGRAM, static_cast<char*>(nullptr));
      _exit(127);
    }
    const bool said =
        testsupport::WaitFor([&] { return ReadFile(errors).find(text) != std::string::npos && andThen(pid); }, 30);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(said) << ReadFile(errors);
    return ReadFile(errors);
  }

  void SetUp() override {
    TBPreferencesReload();
    TBMIDIReset();
    TBResetAudioHardware();
  }
  void TearDown() override { TBResetAudioHardware(); }

  std::string PrefsPath() const { return config.path() + "/korvani/preferences.json"; }

  // Each folder is declared before the variable that points to it, because members are initialised
  // in this order and the path must exist first. They are destroyed in reverse, so the variable
  // goes before its folder.
  testsupport::TempDir config;
  testsupport::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
  testsupport::TempDir data;
  testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().c_str()};
  testsupport::ScopedEnv audio{"KORVANI_AUDIO_BACKENDS", "null"};
  testsupport::ScopedEnv midi{"KORVANI_MIDI_BACKENDS", "virtual"};
};

TEST_F(InstrumentChoiceTest, JX10ChosenIsBackAtTheNextStartAndGoneTheSynthesizerPlaysWhileTheChoiceIsKept) {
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

  // The program itself, with a private LV2 path that holds no plug-in: it says so, plays the
  // synthesizer, and the stored choice outlives the run.
  testsupport::TempDir emptyLv2;
  const std::string said = RunProgramUntilItSays(emptyLv2.path(), "cannot be played");
  EXPECT_EQ(Count(said, "cannot be played"), 1u) << said;
  EXPECT_NE(said.find("The instrument chosen last, \"MDA JX10\""), std::string::npos) << said;
  EXPECT_NE(said.find("it is not installed any more. Korvani: Polysynth plays for now"), std::string::npos) << said;
  const std::string kept = ReadFile(PrefsPath());
  EXPECT_NE(kept.find("\"subtype\": " + std::to_string(static_cast<SInt32>(jx10.componentSubType))), std::string::npos)
      << kept;
  EXPECT_NE(kept.find("MDA JX10"), std::string::npos) << kept;
}

TEST_F(InstrumentChoiceTest, AListedInstrumentThatFailsToStartIsNamedWithWhyAndStaysTheChoiceUntilItIsBack) {
  namespace fs = std::filesystem;
  const fs::path lv2 = fs::path(data.path()) / "lv2", mda = lv2 / "mda.lv2";
  fs::create_directories(mda);
  for (const auto& entry : fs::directory_iterator("/usr/lib/lv2/mda.lv2"))
    fs::create_symlink(entry.path(), mda / entry.path().filename());
  const testsupport::TempDir cacheHome;
  const testsupport::ScopedEnv cache{"XDG_CACHE_HOME", cacheHome.path().c_str()};
  const std::string cacheFile = cacheHome.path() + "/korvani/lv2-instruments";
  const lv2bridge::CodePair jx10 = lv2bridge::CodesOf("http://drobilla.net/plugins/mda/JX10");
  SetIntegerPref(CFSTR("type"), static_cast<SInt32>(kAudioUnitType_MusicDevice));
  SetIntegerPref(CFSTR("subtype"), static_cast<SInt32>(jx10.subtype));
  SetIntegerPref(CFSTR("manufacturer"), static_cast<SInt32>(jx10.manufacturer));
  InstrumentMenu::StoreName("MDA JX10");
  const std::string storedJx10 = "\"subtype\": " + std::to_string(static_cast<SInt32>(jx10.subtype));

  // The first start lists the bundle and keeps the list.
  RunProgramUntilItSays(lv2.string(), "",
                        [&](pid_t) { return ReadFile(cacheFile).find("MDA JX10") != std::string::npos; });
  // JX10's library goes. The next start plays from the list it kept, JX10 fails to start, and
  // the list is built again beside it.
  fs::remove(mda / "JX10.so");
  const std::string failed = RunProgramUntilItSays(lv2.string(), "Starting the instrument chosen last", [&](pid_t) {
    return ReadFile(cacheFile).find("JX10.so") != std::string::npos;
  });
  EXPECT_NE(failed.find("Starting the instrument chosen last, \"MDA JX10\", failed: "), std::string::npos) << failed;
  EXPECT_NE(failed.find("Korvani: Polysynth plays for now"), std::string::npos) << failed;
  EXPECT_NE(ReadFile(PrefsPath()).find(storedJx10), std::string::npos) << ReadFile(PrefsPath());
  // The start after that knows why from the list.
  const std::string known = RunProgramUntilItSays(lv2.string(), "cannot be played");
  EXPECT_NE(
      known.find("cannot be played: the LV2 plug-in MDA JX10 (http://drobilla.net/plugins/mda/JX10) cannot be used: "
                 "its library"),
      std::string::npos)
      << known;
  EXPECT_NE(ReadFile(PrefsPath()).find(storedJx10), std::string::npos) << ReadFile(PrefsPath());
  // Its library back, it plays again: the choice was never lost.
  fs::create_symlink("/usr/lib/lv2/mda.lv2/JX10.so", mda / "JX10.so");
  RunProgramUntilItSays(lv2.string(), "",
                        [&](pid_t) { return ReadFile(cacheFile).find("JX10.so") == std::string::npos; });
  // JX10's library in the program's memory: the plug-in was made.
  const std::string back = RunProgramUntilItSays(lv2.string(), "", [](pid_t pid) {
    return ReadFile("/proc/" + std::to_string(pid) + "/maps").find("mda.lv2/JX10.so") != std::string::npos;
  });
  EXPECT_EQ(back.find("chosen last"), std::string::npos) << back;
  EXPECT_NE(ReadFile(PrefsPath()).find(storedJx10), std::string::npos) << ReadFile(PrefsPath());
}

TEST_F(InstrumentChoiceTest, SoKl5WhoseLibraryDoesNotLoadStaysTheStoredChoiceAfterAStartAndAQuit) {
  // so-synth-lv2's library needs a symbol Debian 12's libm no longer has: it loads in no host.
  if (access("/usr/lib/lv2/so-synth.lv2/manifest.ttl", R_OK) != 0) GTEST_SKIP() << "so-synth-lv2 is not installed";
  const lv2bridge::CodePair kl5 = lv2bridge::CodesOf("urn:50m30n3:plugins:SO-kl5");
  EXPECT_EQ(lv2test::FindInstrument("SO-kl5").componentType, 0u) << "a plug-in that cannot load is not offered";
  SetIntegerPref(CFSTR("type"), static_cast<SInt32>(kAudioUnitType_MusicDevice));
  SetIntegerPref(CFSTR("subtype"), static_cast<SInt32>(kl5.subtype));
  SetIntegerPref(CFSTR("manufacturer"), static_cast<SInt32>(kl5.manufacturer));
  InstrumentMenu::StoreName("SO-kl5");

  const std::string said = RunProgramUntilItSays("/usr/lib/lv2", "cannot be played");
  EXPECT_NE(said.find("The instrument chosen last, \"SO-kl5\""), std::string::npos) << said;
  EXPECT_NE(said.find("its library does not load"), std::string::npos) << said;
  const std::string kept = ReadFile(PrefsPath());
  EXPECT_NE(kept.find("\"subtype\": " + std::to_string(static_cast<SInt32>(kl5.subtype))), std::string::npos) << kept;
  EXPECT_NE(kept.find("SO-kl5"), std::string::npos) << kept;
}

}  // namespace
