// The instrument's sound kept by the host: its state file beside the preferences (stored on
// quit and a moment after a change, given back at the next start, a bad one set aside), the
// Sound menu's save, open and revert, the factory presets and program changes, and the title.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "HostFixture.h"
#include "host/SoundFile.h"
#include "host/SoundKeeper.h"
#include "support/InstrumentProbe.h"
#include "support/TestInstrument.h"
#include "support/Utf8.h"
#include "support/WaitFor.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
using testsupport::kTestInstrumentGain;

// PresetTest switches to these components; the other fixtures in this file keep the ones HostTest
// gives them, whose instrument has the single gain the tests below set and read.
const std::string kRealComponents = KORVANI_REAL_COMPONENTS;
// The name holds the instrument's type, subtype and manufacturer, the same three codes that
// Document writes into a file. The real instrument carries them too, so PresetTest plants its
// refused state under this name as well.
constexpr const char* kStateFileName = "instrument-aumu-Kwvp-Kwv0.json";
constexpr AudioUnitParameterID kCutoff = 12;  // the polysynth's "Cutoff"
// Counted from zero, as an index into what MenuTitles returns. Menu item numbers count from 1, so
// the two must not be mixed.
constexpr size_t kFirstSoundItem = 3;         // the Sound menu's first item after Undo, Redo and a separator

// Binary mode keeps the bytes as they are, so a file set aside can be compared with what was
// written. A file that cannot be opened reads as an empty string, not as an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A state or sound file's document, read as the host reads it.
std::optional<SoundDocument> ReadDocument(const std::string& path, SoundFileKind kind) {
  const std::string text = ReadText(path);
  std::string reason;
  // Pointer and length are passed together, so a zero byte inside the file does not end the text
  // early. A refused document is a non-fatal failure carrying the parser's reason; callers
  // therefore assert has_value() before they look inside.
  auto document = ParseSoundDocument(reinterpret_cast<const UInt8*>(text.data()), text.size(), kind, &reason);
  EXPECT_TRUE(document.has_value()) << path << ": " << reason;
  return document;
}

// Gives -1 when there is no state, it is not a dictionary, or it has no "Gain". No test here sets
// a negative gain, so -1 cannot pass for a stored one. The value comes from a Get function and is
// not released.
float GainIn(const HeldObject& state) {
  if (state == nullptr || CFGetTypeID(state.get()) != CFDictionaryGetTypeID()) return -1;
  CFTypeRef gain = CFDictionaryGetValue(static_cast<CFDictionaryRef>(state.get()), CFSTR("Gain"));
  Float32 value = -1;
  if (gain != nullptr) CFNumberGetValue(static_cast<CFNumberRef>(gain), kCFNumberFloat32Type, &value);
  return value;
}

// JSON text of a file for the test instrument's identity (or another subtype) holding a gain.
std::string Document(const char* format, float gain, const char* subtype = "Kwvp", const char* name = "My Pad") {
  // The subtype and name go in without JSON escaping, so they must hold no quote or backslash.
  // std::to_string writes six decimals: 0.7f becomes 0.700000, close enough for EXPECT_FLOAT_EQ
  // once read back.
  return std::string("{\"format\": \"") + format + "\", \"version\": 1, \"instrument\": {\"type\": \"aumu\", " +
         "\"subtype\": \"" + subtype + "\", \"manufacturer\": \"Kwv0\"}, \"name\": \"" + name +
         "\", \"state\": {\"Gain\": " + std::to_string(gain) + "}}\n";
}

// Base of the fixtures below. The state file lives under the configuration folder, the user's
// sounds under a data folder of the test's own, so the two can be filled and checked separately.
class SoundTest : public HostTest {
 protected:
  std::string StateFolder() const { return mConfig.path() + "/korvani"; }
  std::string StatePath() const { return StateFolder() + "/" + kStateFileName; }
  // Follows from XDG_DATA_HOME, which mDataHome points at mData for the length of the test.
  std::string SoundsFolder() const { return mData.path() + "/korvani/sounds"; }

  static float Gain(ProbeHost* host) {
    // Starts at a value no test sets, so a failed read does not look like a real gain.
    AudioUnitParameterValue gain = -1;
    EXPECT_EQ(AudioUnitGetParameter(host->Instrument().Unit(), kTestInstrumentGain, kAudioUnitScope_Global, 0, &gain),
              noErr);
    return gain;
  }
  static void SetGain(ProbeHost* host, float gain) {
    // A failing ASSERT leaves this helper alone, not the test that called it; the test goes on
    // with the old gain. The same holds for Choose.
    ASSERT_EQ(AudioUnitSetParameter(host->Instrument().Unit(), kTestInstrumentGain, kAudioUnitScope_Global, 0, gain, 0),
              noErr);
  }
  static std::string Title(ProbeHost* host) {
    CFStringRef title = nullptr;
    EXPECT_EQ(CopyWindowTitleAsCFString(host->Editor()->mEditWindow->GetWindowRef(), &title), noErr);
    return testsupport::TakeUtf8(title);
  }
  // Chooses the Sound menu's item carrying command, as a user does.
  void Choose(MenuCommand command) {
    // Looked up by command, not by position, because the items after the presets and sounds move
    // as those are listed. Item numbers start at 1, so 0 means that the menu has no such item.
    const MenuItemIndex item = ItemWithCommand(kSoundMenuID, command);
    ASSERT_NE(item, 0) << "no item for the command";
    ASSERT_EQ(TBChooseMenuItem(GetMenuHandle(kSoundMenuID), item), noErr);
  }
  // A missing item counts as disabled, so EXPECT_FALSE(Enabled(...)) also holds when the menu
  // lacks the command. Checked treats a missing item the same way.
  bool Enabled(MenuCommand command) {
    const MenuItemIndex item = ItemWithCommand(kSoundMenuID, command);
    return item != 0 && IsMenuItemEnabled(GetMenuHandle(kSoundMenuID), item);
  }
  bool Checked(MenuCommand command) {
    const MenuItemIndex item = ItemWithCommand(kSoundMenuID, command);
    return item != 0 && IsMenuItemChecked(GetMenuHandle(kSoundMenuID), item);
  }
  std::vector<std::string> FilesInStateFolder() {
    std::vector<std::string> names;
    // With an error code, a folder that does not exist yet gives an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(StateFolder(), error)) names.push_back(entry.path().filename());
    // Directory order is unspecified; sorting makes the result the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay above mDataHome, which is built from its path. Members are destroyed in reverse
  // order, so the variable is put back before the folder object goes.
  testsupport::TempDir mData;
  testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mData.path().c_str()};
};

TEST_F(SoundTest, QuitStoresTheStateBesideThePreferencesAndLeavesNoTemporaryFile) {
  ProbeHost* host = StartHost();
  SetGain(host, 0.3f);
  // The state file is read right after this call, so it has to be complete when the quit command
  // returns, without help from the event loop.
  EXPECT_FALSE(host->HandleCommand(kHICommandQuit));
  std::optional<SoundDocument> state = ReadDocument(StatePath(), SoundFileKind::kState);
  ASSERT_TRUE(state.has_value());
  EXPECT_FLOAT_EQ(GainIn(state->state), 0.3f);
  EXPECT_TRUE(state->instrument.Matches(InstrumentIdentity::Of({'aumu', 'Kwvp', 'Kwv0', 0, 0})));
  EXPECT_EQ(state->instrument.name, "Korvani tests: instrument A");
  // A leftover temporary name would mean that the write was not finished by putting the new file
  // in its place.
  for (const std::string& name : FilesInStateFolder()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// A saved sound is made as any file the user makes (the umask decides, for its folder too);
// the state and the preferences stay the user's alone.
TEST_F(SoundTest, SavedSoundsFollowTheUmaskAndTheStateAndPreferencesStayPrivate) {
  auto mode = [](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    // Drops the file type bits and keeps the permissions with the set-id and sticky bits, so a
    // stray one of those would fail the comparison too.
    return info.st_mode & 07777;
  };
  // The umask belongs to the whole process, and setting it is how it is read. The old one is kept
  // here and put back below, or later tests would create their files under this test's mask.
  const mode_t before = umask(022);
  ProbeHost* host = StartHost();
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    umask(mask);
    // The mask is printed in decimal: 022 gives "Pad 18" and 077 gives "Pad 63", so the two saves
    // make two files.
    const std::string name = SoundsFolder() + "/Pad " + std::to_string(mask);
    TBAnswerNextSaveFileDialog(name.c_str());
    Choose(kHostCommandSaveSound);
    // The answer had no extension; the saved file gets it from the host. The expected modes are
    // 0666 & ~022 = 0644 and 0666 & ~077 = 0600.
    EXPECT_EQ(mode(name + ".korvani-sound"), 0666u & ~mask) << "umask " << mask;
  }
  // 0777 & ~022 = 0755. The second save, under 077, finds the folder there and must leave its mode
  // alone.
  EXPECT_EQ(mode(SoundsFolder()), 0755u) << "made under the first umask";
  SetGain(host, 0.3f);
  EXPECT_FALSE(host->HandleCommand(kHICommandQuit));
  // Reached even when a save above fails, since the ASSERTs in Choose return from Choose alone.
  umask(before);
  EXPECT_EQ(mode(StatePath()), 0600u);
  EXPECT_EQ(mode(StateFolder()), 0700u);
  const std::string preferences = StateFolder() + "/preferences.json";
  EXPECT_EQ(mode(preferences), 0600u);
}

// A host whose instrument's gain is read when the graph is started, the moment the first sound
// could come out.
class GainAtStartHost : public ProbeHost {
 public:
  void TargetUnitChanged() override {
    // Read before the base class's handler runs, so this is the gain the graph starts with. Read
    // afterwards, it could hide a state that was given back too late.
    AudioUnitParameterValue gain = -1;
    AudioUnitGetParameter(Instrument().Unit(), kTestInstrumentGain, kAudioUnitScope_Global, 0, &gain);
    gainsAtStart.push_back(gain);
    ProbeHost::TargetUnitChanged();
  }
  // One entry for each call of TargetUnitChanged: front() belongs to the first start, back() to
  // the latest.
  std::vector<float> gainsAtStart;
};

TEST_F(SoundTest, TheStoredStateIsThereBeforeTheGraphStartsAndSurvivesABufferSizeChange) {
  // Has to be written before the host exists, because the stored state is looked for while it
  // starts.
  mConfig.WriteFile(std::string("korvani/") + kStateFileName, Document("korvani-state", 0.7f));
  auto* host = new GainAtStartHost;  // never deleted, as the program's
  host->Start({{}, true, false});
  // front() on an empty vector is undefined, so the test stops here if TargetUnitChanged was not
  // called.
  ASSERT_FALSE(host->gainsAtStart.empty());
  EXPECT_FLOAT_EQ(host->gainsAtStart.front(), 0.7f) << "the graph started with the instrument's defaults";
  EXPECT_FLOAT_EQ(Gain(host), 0.7f);
  EXPECT_EQ(Title(host), "My Pad — Korvani");
  EXPECT_FALSE(host->HandleCommand(1512));
  // Taken the latest time TargetUnitChanged ran, so a sound lost by then would show here as
  // another gain.
  EXPECT_FLOAT_EQ(host->gainsAtStart.back(), 0.7f);
  EXPECT_EQ(Title(host), "My Pad — Korvani");
}

// A host whose next replacement fails at one step: as the graph is stopped with the old
// instrument still in it, or as it is started with the new one in place.
class FailingSwitchHost : public ProbeHost {
 public:
  enum class Step { kNone, kBeforeTheNewOneIsIn, kAfterTheNewOneIsIn };
  // The base class does its part first in both overrides, so the failure strikes a switch that is
  // half done rather than one that has not begun.
  void TargetUnitWillChange() override {
    ProbeHost::TargetUnitWillChange();
    if (failAt == Step::kBeforeTheNewOneIsIn) Fail();
  }
  void TargetUnitChanged() override {
    ProbeHost::TargetUnitChanged();
    if (failAt == Step::kAfterTheNewOneIsIn) Fail();
  }
  // Starts as kNone so that Start() and the first change of instrument go through; a test arms it
  // just before the switch that is to fail.
  Step failAt = Step::kNone;

 private:
  void Fail() {
    // Disarmed before the throw: going back to a playing instrument may run these same handlers,
    // and a second failure there would spoil the recovery under test.
    failAt = Step::kNone;
    // The cast fixes the type that is thrown. A catch clause matches by type without converting
    // numbers, so a handler for long would let an int pass.
    throw static_cast<long>(kAudioHardwareNotRunningError);
  }
};

struct FailedSwitch {
  const char* name;
  FailingSwitchHost::Step step;
  UInt32 playingAfter;  // the subtype of the instrument that plays after the failure
};

// googletest finds this by argument-dependent lookup, so it must stay in the row type's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const FailedSwitch& row, std::ostream* out) { *out << row.name; }

// SoundTest already brings the googletest fixture; WithParamInterface adds GetParam() without a
// second one.
class FailedSwitchTest : public SoundTest, public ::testing::WithParamInterface<FailedSwitch> {};

// Instrument A's sound is set, another instrument chosen, then A again with a failing step:
// A's state file holds A's sound only, whichever step failed and whatever is stored later.
TEST_P(FailedSwitchTest, EachInstrumentsStateGoesToItsOwnFileOnly) {
  const FailedSwitch& row = GetParam();
  auto* host = new FailingSwitchHost;  // never deleted, as the program's
  host->Start({{}, true, false});
  SetGain(host, 0.3f);
  const SInt32 twoViews = static_cast<SInt32>(host->Instrument().List().IndexOf({'aumu', 'tviw', 'Kwv0', 0, 0}));
  // Position 0 is instrument A's, chosen below by the command base plus 0. A negative value would
  // turn into a wrong command when it is cast to UInt32.
  ASSERT_GE(twoViews, 1);
  ASSERT_TRUE(host->HandleCommand(kHostInstrumentCommandBase + static_cast<UInt32>(twoViews)));
  ASSERT_EQ(host->Instrument().Current()->componentSubType, 'tviw');

  // Armed only now, with A's 0.3 left behind and the other instrument playing, so the failing
  // switch is the one back to A.
  host->failAt = row.step;
  testing::internal::CaptureStderr();
  // The command still counts as handled: the thrown status must be caught inside and reported, not
  // come out of HandleCommand.
  ASSERT_TRUE(host->HandleCommand(kHostInstrumentCommandBase + 0));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Changing the instrument to Korvani tests: instrument A failed: "), std::string::npos) << said;
  ASSERT_NE(host->Instrument().Current(), nullptr);
  // A failure while stopping leaves 'tviw' in place; a failure while starting finds 'Kwvp' already
  // in, and that one goes on playing.
  EXPECT_EQ(host->Instrument().Current()->componentSubType, row.playingAfter);
  EXPECT_NE(host->Instrument().Unit(), nullptr);
  // Stays false if the call below fails, so an error reads as a graph that is not running.
  Boolean running = false;
  AUGraphIsRunning(host->Instrument().Graph(), &running);
  EXPECT_TRUE(running);
  EXPECT_NE(host->Editor()->mEditWindow->GetView(), nullptr) << "the instrument that plays is shown";
  // The critical moment: if the keeper had lost track of which instrument plays, this store would
  // put one instrument's sound into the other's file.
  host->Sounds()->Store();

  std::optional<SoundDocument> state = ReadDocument(StatePath(), SoundFileKind::kState);
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->instrument.Matches(InstrumentIdentity::Of({'aumu', 'Kwvp', 'Kwv0', 0, 0})))
      << state->instrument.Describe();
  EXPECT_FLOAT_EQ(GainIn(state->state), 0.3f);
  // A file set aside under this suffix would show that A's state file had held another
  // instrument's state at some point.
  for (const std::string& name : FilesInStateFolder()) {
    EXPECT_EQ(name.find("other-instrument"), std::string::npos) << name;
  }
  // The gain parameter is instrument A's, so it is read back only in the row where A is the one
  // that plays.
  if (row.playingAfter == 'Kwvp') {
    EXPECT_FLOAT_EQ(Gain(host), 0.3f) << "A came back with its own sound";
  }
}

// The last argument turns the row's name into the end of the test's name, so names must be unique
// within a suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailedSwitchTest,
    ::testing::Values(FailedSwitch{"StoppingWithTheOldOneIn", FailingSwitchHost::Step::kBeforeTheNewOneIsIn, 'tviw'},
                      FailedSwitch{"StartingWithTheNewOneIn", FailingSwitchHost::Step::kAfterTheNewOneIsIn, 'Kwvp'}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenFile {
  const char* name;
  const char* contents;    // null: a folder in the file's place
  // Stands between the file's own name and a dash: "damaged" gives
  // instrument-aumu-Kwvp-Kwv0.json.damaged- and whatever ending the host adds.
  const char* setAsideAs;  // the suffix it is moved aside with
  const char* said;        // what the warning says of it
};

void PrintTo(const BrokenFile& row, std::ostream* out) { *out << row.name; }

class BrokenStateFileTest : public SoundTest, public ::testing::WithParamInterface<BrokenFile> {};

TEST_P(BrokenStateFileTest, DefaultsOneWarningTheFileKeptAsideAndTheProgramGoesOn) {
  const BrokenFile& row = GetParam();
  std::string contents;
  if (row.contents != nullptr) {
    contents = row.contents;
    mConfig.WriteFile(std::string("korvani/") + kStateFileName, contents);
  } else {
    // A folder stands where the file belongs. The file put inside it shows later that the folder
    // was moved whole, not emptied or deleted.
    fs::create_directories(StatePath());
    mConfig.WriteFile(std::string("korvani/") + kStateFileName + "/inside", "kept");
  }
  // Capture surrounds the start alone, since that is when the state file is read and the warning
  // printed.
  testing::internal::CaptureStderr();
  ProbeHost* host = StartHost();
  const std::string said = testing::internal::GetCapturedStderr();

  EXPECT_FLOAT_EQ(Gain(host), 1.0f) << "the instrument starts from its defaults";
  // Counts line ends, so a warning broken over two lines fails just as two warnings would.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one warning: " << said;
  EXPECT_NE(said.find(row.said), std::string::npos) << said;
  EXPECT_NE(said.find("starts from its defaults"), std::string::npos) << said;

  std::string aside;
  // rfind with position 0 tests for a prefix. The ending after the dash is the host's choice and
  // is left open.
  for (const std::string& name : FilesInStateFolder())
    if (name.rfind(std::string(kStateFileName) + "." + row.setAsideAs + "-", 0) == 0)
      aside = StateFolder() + "/" + name;
  // Has to stop the test: an empty string is found in any text, so the next check would pass
  // without proving anything.
  ASSERT_FALSE(aside.empty()) << "the file was not kept aside";
  EXPECT_NE(said.find(aside), std::string::npos) << "the warning names where it went: " << said;
  if (row.contents != nullptr)
    EXPECT_EQ(ReadText(aside), contents);
  else
    EXPECT_EQ(ReadText(aside + "/inside"), "kept");

  // The program goes on: it plays, and its state is kept in a new file.
  RenderCycle(host);
  // Differs from the default of 1.0 and from the 0.25 in the AnotherInstrument row, so finding it
  // in the new file proves that it was stored by this run.
  SetGain(host, 0.5f);
  EXPECT_FALSE(host->HandleCommand(kHICommandQuit));
  std::optional<SoundDocument> state = ReadDocument(StatePath(), SoundFileKind::kState);
  ASSERT_TRUE(state.has_value());
  EXPECT_FLOAT_EQ(GainIn(state->state), 0.5f);
}

// The NewerVersion row lacks an instrument and a state too, yet the warning must speak of the
// version. The AnotherInstrument row lies under Kwvp's file name but says Kxyz inside: what the
// document says decides, not what the file is called.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenStateFileTest,
    ::testing::Values(BrokenFile{"CutOff", "{\"format\": \"korvani-state\", \"version\": 1, \"instr", "damaged",
                                 "is damaged (it is cut off: its text ends at line 1"},
                      BrokenFile{"Empty", "", "damaged", "is damaged (it is empty)"},
                      BrokenFile{"NotJson", "\x89PNG\r\n\x1a\n", "damaged",
                                 "is damaged (it is not JSON text: line 1, column 1 holds what the format does not "
                                 "allow there)"},
                      BrokenFile{"ASoundNotAState", "{\"format\": \"korvani-sound\", \"version\": 1}", "damaged",
                                 "its format is \"korvani-sound\""},
                      BrokenFile{"StateNotAnObject",
                                 "{\"format\": \"korvani-state\", \"version\": 1, \"instrument\": {\"type\": "
                                 "\"aumu\", \"subtype\": \"Kwvp\", \"manufacturer\": \"Kwv0\"}, \"state\": [1]}",
                                 "damaged", "\"state\" is not an object"},
                      BrokenFile{"NewerVersion", "{\"format\": \"korvani-state\", \"version\": 2}", "damaged", "newer"},
                      BrokenFile{"AFolderInItsPlace", nullptr, "damaged", "cannot be read (a folder is in its place)"},
                      BrokenFile{"AnotherInstrument",
                                 "{\"format\": \"korvani-state\", \"version\": 1, \"instrument\": {\"type\": \"aumu\", "
                                 "\"subtype\": \"Kxyz\", \"manufacturer\": \"Kwv0\", \"name\": \"Someone Else\"}, "
                                 "\"state\": {\"Gain\": 0.25}}",
                                 "other-instrument", "another instrument, \"Someone Else\" ('aumu'/'Kxyz'/'Kwv0')"}),
    [](const ::testing::TestParamInfo<BrokenFile>& info) { return std::string(info.param.name); });

// What may be found in the state file's place, from outside: never read past a limit, never
// waited on, one line each, and the program goes on.
struct OutsideThing {
  const char* name;
  // A plain function pointer: the lambdas in the rows convert to it because they capture nothing.
  // It returns void, which ASSERT_EQ needs inside them.
  void (*make)(const std::string& path);
  const char* said;
};

void PrintTo(const OutsideThing& row, std::ostream* out) { *out << row.name; }

class OutsideStateFileTest : public SoundTest, public ::testing::WithParamInterface<OutsideThing> {};

TEST_P(OutsideStateFileTest, IsRefusedWithOneLineAndTheProgramGoesOn) {
  const OutsideThing& row = GetParam();
  // Neither a symbolic link nor a FIFO can be made in a folder that does not exist.
  fs::create_directories(StateFolder());
  row.make(StatePath());
  testing::internal::CaptureStderr();
  // Coming back at all is part of the test: /dev/zero has no end, and opening a FIFO to read
  // normally waits for a writer.
  ProbeHost* host = StartHost();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one warning: " << said;
  EXPECT_NE(said.find(row.said), std::string::npos) << said;
  EXPECT_FLOAT_EQ(Gain(host), 1.0f) << "the instrument starts from its defaults";
  SetGain(host, 0.5f);
  EXPECT_FALSE(host->HandleCommand(kHICommandQuit));
  // Reads the same path the thing was made at, so by now an ordinary file must have taken its
  // place; the link or the FIFO would keep this read from ending.
  std::optional<SoundDocument> state = ReadDocument(StatePath(), SoundFileKind::kState);
  ASSERT_TRUE(state.has_value());
  EXPECT_FLOAT_EQ(GainIn(state->state), 0.5f);
}

// A state of a million parameters: {"format": ..., "state": {"p0": 0, "p1": 0, ...}}.
void WriteMillionKeys(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "{\"format\": \"korvani-state\", \"version\": 1, \"instrument\": {\"type\": \"aumu\", \"subtype\": "
         "\"Kwvp\", \"manufacturer\": \"Kwv0\"}, \"state\": {";
  // An entry takes 16 characters plus its digits, about 21.9 million bytes in all, well over 16 MB
  // (16,777,216). The text is valid JSON for the right instrument, so its size is the one reason
  // to refuse it.
  for (int i = 0; i < 1000000; ++i) out << (i ? ", " : "") << "\"parameter" << i << "\": 0";
  out << "}}\n";
}

INSTANTIATE_TEST_SUITE_P(
    Things, OutsideStateFileTest,
    ::testing::Values(OutsideThing{"ALinkToDevZero",
                                   [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
                                   "cannot be read (it is a device, not a file)"},
                      OutsideThing{"AFifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
                                   "cannot be read (it is a FIFO, not a file)"},
                      OutsideThing{"AMillionKeys", WriteMillionKeys,
                                   "it is larger than 16 MB, the most a property list file may be"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundTest, AChangeIsStoredAMomentAfterItWasMadeWithoutQuitting) {
  ProbeHost* host = StartHost();
  // Other tests call Poll or Store themselves; here the change has to reach the file through the
  // event loop alone.
  host->Sounds()->StartUpdates();
  SetGain(host, 0.6f);
  const auto changed = std::chrono::steady_clock::now();
  auto stored = [&] {
    std::optional<SoundDocument> state;
    struct stat info;
    // Looked at first because ReadDocument records a test failure when no file is there, and
    // having none yet is expected here.
    if (stat(StatePath().c_str(), &info) != 0) return false;
    state = ReadDocument(StatePath(), SoundFileKind::kState);
    return state && GainIn(state->state) > 0.59f && GainIn(state->state) < 0.61f;
  };
  // Works as long as SoundKeeper::kStoreDelay is longer than this wait; a shorter delay would need
  // a shorter wait.
  TBProcessEvents(1000);
  EXPECT_FALSE(stored()) << "stored at once: a knob being turned would be written many times";
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        TBProcessEvents(50);
        return stored();
      },
      10));
  // Just the lower bound is checked. The file is looked at between event loop runs, so the
  // measured time is somewhat longer than the real delay.
  EXPECT_GE(std::chrono::steady_clock::now() - changed, SoundKeeper::kStoreDelay);
}

TEST_F(SoundTest, SaveEditRevertAndOpenThroughTheSoundMenu) {
  ProbeHost* host = StartHost();
  SoundKeeper* sounds = host->Sounds();
  EXPECT_EQ(Title(host), "Korvani") << "an instrument without presets has no sound name yet";
  EXPECT_FALSE(Enabled(kHostCommandRevertSound));

  SetGain(host, 0.4f);
  // Given without the extension, which the host has to add: the file is looked for as "My
  // Pad.korvani-sound".
  TBAnswerNextSaveFileDialog((SoundsFolder() + "/My Pad").c_str());
  Choose(kHostCommandSaveSound);
  const std::string saved = SoundsFolder() + "/My Pad.korvani-sound";
  std::optional<SoundDocument> sound = ReadDocument(saved, SoundFileKind::kSound);
  ASSERT_TRUE(sound.has_value());
  EXPECT_EQ(sound->name, "My Pad");
  EXPECT_FLOAT_EQ(GainIn(sound->state), 0.4f);
  // What the save dialog was offered, not what was answered: the sound had no name at that time,
  // hence "Untitled".
  EXPECT_EQ(testsupport::TakeUtf8(TBCopyLastSaveFileDialogSuggestion()), SoundsFolder() + "/Untitled.korvani-sound");
  EXPECT_EQ(Title(host), "My Pad — Korvani");
  EXPECT_TRUE(Checked(kHostSoundFileCommandBase)) << "the saved sound is listed and checked";
  // Index 3 + 3 = 6: Save Sound…, Open Sound… and a separator take 3 to 5, and this instrument has
  // no presets in between.
  EXPECT_EQ(MenuTitles(kSoundMenuID)[kFirstSoundItem + 3], "My Pad");

  SetGain(host, 0.9f);
  // Makes the keeper compare the playing sound with the saved one now, instead of waiting for its
  // own updates.
  sounds->Poll();
  EXPECT_EQ(Title(host), "My Pad — edited — Korvani");
  EXPECT_TRUE(Enabled(kHostCommandRevertSound));
  Choose(kHostCommandRevertSound);
  EXPECT_FLOAT_EQ(Gain(host), 0.4f);
  EXPECT_EQ(Title(host), "My Pad — Korvani");
  EXPECT_FALSE(Enabled(kHostCommandRevertSound));

  // Moved away from 0.4 first, so that finding 0.4 after the open proves that the file was loaded.
  // The 0.2 below does the same for the listed sound.
  SetGain(host, 0.1f);
  const char* answer[] = {saved.c_str()};
  TBAnswerNextOpenFilesDialog(answer, 1);
  Choose(kHostCommandOpenSound);
  EXPECT_EQ(testsupport::TakeUtf8(TBCopyLastOpenFilesDialogFolder()), SoundsFolder());
  EXPECT_FLOAT_EQ(Gain(host), 0.4f);
  EXPECT_EQ(sounds->SoundFilePath(), saved);

  // The listed sound chooses it as well; saving again offers its own file.
  SetGain(host, 0.2f);
  Choose(kHostSoundFileCommandBase);
  EXPECT_FLOAT_EQ(Gain(host), 0.4f);
  // Only the suggestion is wanted, so the dialog gets no path. Nothing may be saved here: the quit
  // below still expects 0.4 as the saved state.
  TBAnswerNextSaveFileDialog(nullptr);
  Choose(kHostCommandSaveSound);
  EXPECT_EQ(testsupport::TakeUtf8(TBCopyLastSaveFileDialogSuggestion()), saved);

  // What the state file keeps at quit: the sound, its file and what Revert goes back to.
  SetGain(host, 0.8f);
  EXPECT_FALSE(host->HandleCommand(kHICommandQuit));
  std::optional<SoundDocument> state = ReadDocument(StatePath(), SoundFileKind::kState);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->name, "My Pad");
  EXPECT_EQ(state->file, saved);
  // The two differ on purpose: 0.8 is the edited sound as it was at quit, 0.4 the sound that
  // Revert goes back to.
  EXPECT_FLOAT_EQ(GainIn(state->state), 0.8f);
  EXPECT_FLOAT_EQ(GainIn(state->savedState), 0.4f);
}

TEST_F(SoundTest, ARestoredEditedSoundStillRevertsToItsSavedState) {
  // Has no "file" entry, so Revert can take the 0.25 from "savedState" alone. The 0.75 in "state"
  // differs from it, which is why the title says edited from the start.
  mConfig.WriteFile(std::string("korvani/") + kStateFileName,
                    "{\"format\": \"korvani-state\", \"version\": 1, \"instrument\": {\"type\": \"aumu\", "
                    "\"subtype\": \"Kwvp\", \"manufacturer\": \"Kwv0\"}, \"name\": \"Bells\", "
                    "\"savedState\": {\"Gain\": 0.25}, \"state\": {\"Gain\": 0.75}}");
  ProbeHost* host = StartHost();
  EXPECT_FLOAT_EQ(Gain(host), 0.75f);
  EXPECT_EQ(Title(host), "Bells — edited — Korvani");
  Choose(kHostCommandRevertSound);
  EXPECT_FLOAT_EQ(Gain(host), 0.25f);
  EXPECT_EQ(Title(host), "Bells — Korvani");
}

struct RefusedSound {
  const char* name;
  // A std::string, unlike the other rows' pointers, because Document returns a temporary; a
  // pointer into it would dangle once the row was built.
  std::string contents;
  const char* said;
};

void PrintTo(const RefusedSound& row, std::ostream* out) { *out << row.name; }

class RefusedSoundTest : public SoundTest, public ::testing::WithParamInterface<RefusedSound> {};

TEST_P(RefusedSoundTest, OpeningItSaysSoAndChangesNothing) {
  const RefusedSound& row = GetParam();
  ProbeHost* host = StartHost();
  SetGain(host, 0.3f);
  // Lets the keeper take in the 0.3 before the open, so a title or gain that differs afterwards
  // comes from the refused file.
  host->Sounds()->Poll();
  // Outside the sounds folder, so the file is reached through the dialog and not through the list
  // in the menu.
  const std::string path = mData.WriteFile("elsewhere/Their Sound.korvani-sound", row.contents);
  const char* answer[] = {path.c_str()};
  TBAnswerNextOpenFilesDialog(answer, 1);
  testing::internal::CaptureStderr();
  Choose(kHostCommandOpenSound);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(row.said), std::string::npos) << said;
  EXPECT_NE(said.find("Nothing was changed"), std::string::npos) << said;
  EXPECT_FLOAT_EQ(Gain(host), 0.3f);
  // Empty means that no sound file was taken on, so a refused file does not become the one a later
  // save offers.
  EXPECT_EQ(host->Sounds()->SoundFilePath(), "");
  EXPECT_EQ(Title(host), "Korvani");
}

// The AStateFile row has the right instrument, a name and a state, so its format alone is wrong: a
// state file is not accepted as a sound.
INSTANTIATE_TEST_SUITE_P(
    Sounds, RefusedSoundTest,
    ::testing::Values(RefusedSound{"ForAnotherInstrument", Document("korvani-sound", 0.9f, "Kxyz", "Their Sound"),
                                   "was made for another instrument, 'aumu'/'Kxyz'/'Kwv0'; it cannot be opened for "
                                   "\"Korvani tests: instrument A\" ('aumu'/'Kwvp'/'Kwv0')"},
                      RefusedSound{"Damaged", "{\"format\": \"korvani-sound\", ",
                                   "cannot open the sound \"Their Sound.korvani-sound\""},
                      RefusedSound{"AStateFile", Document("korvani-state", 0.9f), "its format is \"korvani-state\""},
                      RefusedSound{"WithoutAName",
                                   "{\"format\": \"korvani-sound\", \"version\": 1, \"instrument\": {\"type\": "
                                   "\"aumu\", \"subtype\": \"Kwvp\", \"manufacturer\": \"Kwv0\"}, \"state\": {}}",
                                   "\"name\" is missing"}),
    [](const ::testing::TestParamInfo<RefusedSound>& info) { return std::string(info.param.name); });

// Five files, two of which belong in the menu: the others are for another instrument, lack the
// extension or cannot be parsed. "arp" must come before "Bass" although 'B' is below 'a' in ASCII.
TEST_F(SoundTest, OnlyTheSoundsOfThisInstrumentAreListedByName) {
  mData.WriteFile("korvani/sounds/b.korvani-sound", Document("korvani-sound", 0.2f, "Kwvp", "Bass"));
  mData.WriteFile("korvani/sounds/a.korvani-sound", Document("korvani-sound", 0.3f, "Kwvp", "arp"));
  mData.WriteFile("korvani/sounds/theirs.korvani-sound", Document("korvani-sound", 0.4f, "Kxyz", "Theirs"));
  mData.WriteFile("korvani/sounds/notes.txt", "not a sound");
  mData.WriteFile("korvani/sounds/broken.korvani-sound", "{");
  ProbeHost* host = StartHost();
  const std::vector<std::string> titles = MenuTitles(kSoundMenuID);
  // Guards begin() + 10, which would run past the end of a shorter menu.
  ASSERT_GE(titles.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.begin() + 10),
            (std::vector<std::string>{"Undo", "Redo", "", "Save Sound…", "Open Sound…", "", "arp", "Bass", "",
                                      "Revert to Saved"}));
  // A sound added while the program runs is listed at the next compare.
  mData.WriteFile("korvani/sounds/c.korvani-sound", Document("korvani-sound", 0.5f, "Kwvp", "Choir"));
  host->Sounds()->Poll();
  // Index 3 + 5 = 8: arp is at 6, Bass at 7, and the new sound comes after them.
  EXPECT_EQ(MenuTitles(kSoundMenuID)[kFirstSoundItem + 5], "Choir");
  // Sounds are numbered from the command base in menu order: + 0 is arp, + 1 is Bass, whose file
  // holds 0.2.
  Choose(kHostSoundFileCommandBase + 1);
  EXPECT_FLOAT_EQ(Gain(host), 0.2f);
  EXPECT_EQ(Title(host), "Bass — Korvani");
}

// The real instrument: its factory presets, chosen from the menu and by MIDI program changes.
class PresetTest : public SoundTest {
 protected:
  // Done in the constructor so that the choice is made before a test body calls StartHost.
  PresetTest() { UseComponents(kRealComponents); }

  static SInt32 PresentPreset(ProbeHost* host) {
    AUPreset preset{-1, nullptr};
    UInt32 size = sizeof preset;
    EXPECT_EQ(AudioUnitGetProperty(host->Instrument().Unit(), kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global,
                                   0, &preset, &size),
              noErr);
    // The instrument hands the name over with the property, so whoever reads it releases it.
    if (preset.presetName != nullptr) CFRelease(preset.presetName);
    return preset.presetNumber;
  }
  // A program change rendered on a thread of its own, as the audio thread renders it.
  void ProgramChangeFromTheAudioThread(ProbeHost* host, UInt8 program) {
    // The event is sent from the test's thread and takes effect in the render that follows on the
    // other one.
    ASSERT_EQ(MusicDeviceMIDIEvent(host->Instrument().Unit(), 0xC0, program, 0, 0), noErr);
    std::thread audio([&] { RenderCycle(host); });
    // Joined at once, so the two threads do not work on the host at the same time and the lambda's
    // references stay valid.
    audio.join();
  }
};

TEST_F(PresetTest, TheFactoryPresetsAreListedAndTheCurrentOneIsCheckedAndNamedInTheTitle) {
  ProbeHost* host = StartHost();
  const std::vector<std::string> titles = MenuTitles(kSoundMenuID);
  // Guards the range below: 3 + 9 = 12 titles, the last nine being eight presets and a separator.
  ASSERT_GE(titles.size(), kFirstSoundItem + 9);
  EXPECT_EQ(std::vector<std::string>(titles.begin() + kFirstSoundItem, titles.begin() + kFirstSoundItem + 9),
            (std::vector<std::string>{"Warm Pad", "Bright Brass", "Classic Lead", "Deep Bass", "Soft Strings",
                                      "Glass Keys", "Resonant Pluck", "Drawbar Organ", ""}));
  EXPECT_TRUE(Checked(kHostSoundPresetCommandBase + 0));
  EXPECT_EQ(Title(host), "Warm Pad — Korvani");

  Choose(kHostSoundPresetCommandBase + 3);
  EXPECT_EQ(PresentPreset(host), 3);
  EXPECT_TRUE(Checked(kHostSoundPresetCommandBase + 3));
  EXPECT_FALSE(Checked(kHostSoundPresetCommandBase + 0));
  EXPECT_EQ(Title(host), "Deep Bass — Korvani");

  ASSERT_EQ(AudioUnitSetParameter(host->Instrument().Unit(), kCutoff, kAudioUnitScope_Global, 0, 632.0f, 0), noErr);
  host->Sounds()->Poll();
  EXPECT_EQ(Title(host), "Deep Bass — edited — Korvani");
  EXPECT_TRUE(Checked(kHostSoundPresetCommandBase + 3)) << "still the preset it started from";
  Choose(kHostCommandRevertSound);
  EXPECT_EQ(Title(host), "Deep Bass — Korvani");
}

TEST_F(PresetTest, AProgramChangeChoosesAPresetAndTheTitleAndTheMenuFollow) {
  ProbeHost* host = StartHost();
  ProgramChangeFromTheAudioThread(host, 2);
  EXPECT_EQ(PresentPreset(host), 2);
  // The preset was loaded on another thread, so the title may change only after the event loop has
  // run here.
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        TBProcessEvents(10);
        return Title(host) == "Classic Lead — Korvani";
      },
      5))
      << Title(host);
  EXPECT_TRUE(Checked(kHostSoundPresetCommandBase + 2));

  // The same program again while edited: the preset's sound is back, no longer edited.
  ASSERT_EQ(AudioUnitSetParameter(host->Instrument().Unit(), kCutoff, kAudioUnitScope_Global, 0, 632.0f, 0), noErr);
  host->Sounds()->Poll();
  ASSERT_EQ(Title(host), "Classic Lead — edited — Korvani");
  // The preset number stays 2, so comparing numbers would miss this load; the host has to notice
  // that the preset was loaded again.
  ProgramChangeFromTheAudioThread(host, 2);
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        TBProcessEvents(10);
        return Title(host) == "Classic Lead — Korvani";
      },
      5))
      << Title(host);
}

// A file of one track: program change to 0 (Warm Pad), then one note.
std::string FileWithProgramChange() {
  // The length has to be given: the first byte is zero, and without it the string would be empty.
  // The four events take 3 + 4 + 4 + 4 = 15 bytes, each beginning with its delay in ticks.
  const std::string track(
      "\x00\xC0\x00"
      "\x00\x90\x3C\x64"
      "\x60\x80\x3C\x00"
      "\x00\xFF\x2F\x00",
      15);
  // Fourteen bytes: the tag, a length of 6, format 0, one track and 0x60 = 96 ticks to the beat,
  // so the note's delay of 0x60 ends it at beat 1. The track's length is four bytes, high byte
  // first; three are fixed at zero, so the track must stay under 256 bytes.
  return std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60", 14) + "MTrk" + std::string("\x00\x00\x00", 3) +
         static_cast<char>(track.size()) + track;
}

TEST_F(PresetTest, AMIDIFilesProgramChangesLeaveTheUsersSoundUntilTheyAreLetChangeIt) {
  ProbeHost* host = StartHost();
  const MenuItemIndex item = ItemWithCommand(4, 'mfcs');
  ASSERT_NE(item, 0) << "a MIDI Files Change the Sound item in the Player menu";
  EXPECT_FALSE(IsMenuItemChecked(GetMenuHandle(4), item)) << "off until the user turns it on";
  Choose(kHostSoundPresetCommandBase + 3);
  ASSERT_EQ(Title(host), "Deep Bass — Korvani");
  FSRef file{};
  const std::string path = mData.WriteFile("blues.mid", FileWithProgramChange());
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &file, nullptr), noErr);
  host->OpenFile(file);
  // Plays the file from its start until the player is past its first beat's program change.
  auto playThrough = [&] {
    // Stopped and set back to 0 each time, so the second run passes the program change at beat 0
    // again.
    ASSERT_EQ(host->StopPlayer(), noErr);
    ASSERT_EQ(MusicPlayerSetTime(host->Player(), 0), noErr);
    ASSERT_EQ(host->StartPlayer(), noErr);
    MusicTimeStamp beat = 0;
    // Beat 0.25 lies after the program change and before the note's end at beat 1. The limit of
    // 2000 cycles keeps a player that does not move from hanging the test.
    for (int cycle = 0; cycle < 2000 && beat < 0.25; ++cycle) {
      RenderCycle(host);
      MusicPlayerGetTime(host->Player(), &beat);
    }
    ASSERT_GE(beat, 0.25) << "the player did not get past the program change";
    TBProcessEvents(20);
    // Gives a change of preset the chance to reach the title, so the check that nothing changed is
    // not simply made too early.
    host->Sounds()->Poll();
  };

  playThrough();
  EXPECT_EQ(PresentPreset(host), 3) << "the file's program change replaced the user's sound";
  EXPECT_EQ(Title(host), "Deep Bass — Korvani");

  // Turned on, as a user does: remembered, and the file's program change chooses its preset.
  ASSERT_EQ(TBChooseMenuItem(GetMenuHandle(4), item), noErr);
  EXPECT_TRUE(IsMenuItemChecked(GetMenuHandle(4), item));
  // Reads the preferences again, so the check below sees what was stored and not an earlier copy.
  ReloadPrefs();
  EXPECT_EQ(IntPref("midiFilesChangeSound"), 1);
  playThrough();
  EXPECT_EQ(PresentPreset(host), 0);
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        TBProcessEvents(10);
        return Title(host) == "Warm Pad — Korvani";
      },
      5))
      << Title(host);

  // Off again: a live program change, from a MIDI source, still chooses a preset.
  ASSERT_EQ(TBChooseMenuItem(GetMenuHandle(4), item), noErr);
  EXPECT_FALSE(IsMenuItemChecked(GetMenuHandle(4), item));
  // With the player stopped, the file's own program change cannot be what chooses the preset
  // below.
  ASSERT_EQ(host->StopPlayer(), noErr);
  // Program 6 is neither the file's 0 nor the 3 chosen earlier, so finding it proves that this
  // message got through.
  host->MIDIInput().PlayMessage(0xC0, 6, 0);
  std::thread audio([&] { RenderCycle(host); });
  audio.join();
  EXPECT_EQ(PresentPreset(host), 6);
}

TEST_F(PresetTest, AStoredStateTheInstrumentRefusesIsSetAsideAndItStartsFromItsDefaults) {
  // A sound document as far as the parser can tell, for the right instrument; the instrument
  // itself refuses the number where its parameters belong. That is why it is set aside as
  // "refused" and not as "damaged".
  const std::string refused =
      "{\"format\": \"korvani-state\", \"version\": 1, \"instrument\": {\"type\": \"aumu\", "
      "\"subtype\": \"Kwvp\", \"manufacturer\": \"Kwv0\"}, \"name\": \"Mine\", "
      "\"state\": {\"parameters\": 5}}";
  mConfig.WriteFile(std::string("korvani/") + kStateFileName, refused);
  testing::internal::CaptureStderr();
  ProbeHost* host = StartHost();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the instrument refused the state in its state file"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  // The default preset's name and not "Mine": the name in a refused state must not outlive it.
  EXPECT_EQ(Title(host), "Warm Pad — Korvani");
  bool setAside = false;
  // Compares the contents as well as the name, so a file set aside empty or rewritten does not
  // count.
  for (const std::string& name : FilesInStateFolder())
    if (name.rfind(std::string(kStateFileName) + ".refused-", 0) == 0)
      setAside = ReadText(StateFolder() + "/" + name) == refused;
  EXPECT_TRUE(setAside);
}

TEST_F(PresetTest, TheInstrumentsOwnPresetChoiceIsFollowedToo) {
  ProbeHost* host = StartHost();
  // What the instrument's view does when its preset pop-up is used: parameter 0.
  ASSERT_EQ(AudioUnitSetParameter(host->Instrument().Unit(), 0, kAudioUnitScope_Global, 0, 5.0f, 0), noErr);
  // Checked with no Poll and no event loop in between: choosing a preset through the parameter has
  // to reach the title and the menu at once, while the cutoff edits above are followed by a Poll.
  EXPECT_EQ(Title(host), "Glass Keys — Korvani");
  EXPECT_TRUE(Checked(kHostSoundPresetCommandBase + 5));
}

}  // namespace
}  // namespace hosttest
