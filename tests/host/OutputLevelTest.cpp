// The output level the user sets in the Sound menu: what the output device plays is scaled by it
// after a short ramp, it is kept in the instrument's state file and comes back from it, and a
// state file written before it was kept plays at 0 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "HostFixture.h"
#include "host/OutputLevel.h"
#include "host/SoundFile.h"
#include "host/SoundKeeper.h"

namespace hosttest {
namespace {

// The host tests render the output device themselves, 128 frames at a time, and compare the left
// channel with 0.5, the test instrument's steady level, times the gain of the chosen decibels. One
// test runs from the menu choice through the ramp to the saved state, and the parameterised one
// runs the other way, from a state file on disk to the level played. A note has to be started
// before anything is measured. The last test needs no host and hands bad levels straight to the
// parser.
constexpr const char* kStateFile = "korvani/instrument-aumu-Kwvp-Kwv0.json";
constexpr UInt32 kFrames = 128;

// A level's command is the base plus its index in Choices(). The search is by exact equality,
// which also finds minus infinity. A level not in the list fails the test but does not end it: the
// command returned is then one past the last choice.
MenuCommand LevelCommand(double decibels) {
  const auto& choices = OutputLevel::Choices();
  const auto found = std::find(choices.begin(), choices.end(), decibels);
  EXPECT_NE(found, choices.end()) << decibels;
  return kHostLevelCommandBase + static_cast<MenuCommand>(found - choices.begin());
}

class OutputLevelTest : public HostTest {
 protected:
  // The left channel of the next cycles the output device plays (the test instrument plays a
  // steady level from a note-on).
  std::vector<float> Played(ProbeHost* host, int cycles) {
    // Each call goes on where the last one stopped, so a ramp shows only in the first call after
    // the level changes. Twenty cycles give 20 * 128 = 2560 samples.
    std::vector<float> left;
    std::vector<float> out(kFrames * 2);
    for (int i = 0; i < cycles; ++i) {
      EXPECT_EQ(TBTestDeviceRender(host->Output().GetOutputDevice(), kFrames, out.data()), noErr);
      // The buffer is interleaved stereo: frame f has its left sample at f * 2.
      for (UInt32 f = 0; f < kFrames; ++f) left.push_back(out[f * 2]);
    }
    return left;
  }
  void NoteOn(ProbeHost* host) {
    ASSERT_EQ(MusicDeviceMIDIEvent(host->Instrument().Unit(), 0x90, 60, 64, 0), noErr);  // level 0.5
    // This cycle is thrown away, so callers measure from the one after the note-on.
    Played(host, 1);
  }
  bool Checked(MenuCommand command) {
    const MenuItemIndex item = ItemWithCommand(kSoundMenuID, command);
    // Menu items count from 1 and 0 means not found, so a missing item reads as unchecked.
    return item != 0 && IsMenuItemChecked(GetMenuHandle(kSoundMenuID), item);
  }
  std::string StateText() {
    std::ifstream in(mConfig.path() + "/" + kStateFile);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(OutputLevelTest, MinusSixDecibelsHalvesWhatIsPlayedAfterARampAndIsKeptInTheStateFile) {
  ProbeHost* host = StartHost();
  EXPECT_TRUE(Checked(LevelCommand(0)));
  NoteOn(host);
  // This fixes the starting point of the ramp at exactly 0.5 before the level is changed.
  for (float sample : Played(host, 2)) ASSERT_FLOAT_EQ(sample, 0.5f);

  const MenuItemIndex item = ItemWithCommand(kSoundMenuID, LevelCommand(-6));
  ASSERT_EQ(TBChooseMenuItem(GetMenuHandle(kSoundMenuID), item), noErr);
  EXPECT_TRUE(Checked(LevelCommand(-6)));
  EXPECT_FALSE(Checked(LevelCommand(0)));
  const std::vector<float> played = Played(host, 20);
  // The ramp in frames, for a device at 48000 Hz. It has to be shorter than the 2560 frames
  // played, or the steady part below would go unchecked.
  const size_t ramp = static_cast<size_t>(std::lround(kHALOutputVolumeRampSeconds * 48000));
  // -6 dB is a factor of about 0.501, so this is about 0.2506, not exactly a quarter.
  const float half = 0.5f * OutputLevel::Gain(-6);
  EXPECT_NEAR(half, 0.25f, 0.002f);
  // Equal neighbours are allowed, a rise is not. With less than 0.001 lost per frame, the fall of
  // about 0.249 has to be spread over some 250 frames or more.
  for (size_t f = 1; f < ramp; ++f) {
    ASSERT_LE(played[f], played[f - 1]) << "frame " << f << ": the ramp goes down all the way";
    ASSERT_LT(played[f - 1] - played[f], 0.001f) << "frame " << f << ": a step";
  }
  // A straight ramp is near 0.375 at its middle, above the bound of about 0.35; an immediate
  // change would already be at 0.25.
  EXPECT_GT(played[ramp / 2], half + 0.1f) << "no ramp: the level jumped";
  for (size_t f = ramp; f < played.size(); ++f) ASSERT_FLOAT_EQ(played[f], half) << "frame " << f;

  EXPECT_FALSE(host->HandleCommand(kHICommandQuit));
  std::string reason;
  // Read after the quit command, by which time the level must be in the file.
  const std::string text = StateText();
  auto state =
      ParseSoundDocument(reinterpret_cast<const UInt8*>(text.data()), text.size(), SoundFileKind::kState, &reason);
  ASSERT_TRUE(state.has_value()) << reason;
  ASSERT_TRUE(state->outputLevel.has_value());
  // The file holds the decibels themselves, not the gain, so the value comes back exactly.
  EXPECT_EQ(*state->outputLevel, -6.0);
}

struct StoredLevel {
  const char* name;
  // It brings its own leading comma, because it is pasted right behind the "state" object.
  const char* entry;  // the state file's "outputLevel" entry, "" for none
  double level;       // what the host plays at
};

// googletest finds this by argument-dependent lookup and prints the name instead of the struct's
// bytes, so it must stay in the struct's namespace.
void PrintTo(const StoredLevel& row, std::ostream* out) { *out << row.name; }

// WithParamInterface rather than TestWithParam: the fixture already derives from testing::Test,
// and a second Test base would be ambiguous.
class StoredLevelTest : public OutputLevelTest, public ::testing::WithParamInterface<StoredLevel> {};

TEST_P(StoredLevelTest, TheStateFilesLevelIsPlayedFromTheStart) {
  const StoredLevel& row = GetParam();
  // The file has to be there before StartHost, which is when it is read.
  mConfig.WriteFile(kStateFile, std::string("{\"format\": \"korvani-state\", \"version\": 1, \"instrument\": ") +
                                    "{\"type\": \"aumu\", \"subtype\": \"Kwvp\", \"manufacturer\": \"Kwv0\"}, " +
                                    "\"name\": \"Mine\", \"state\": {\"Gain\": 1.0}" + row.entry + "}");
  testing::internal::CaptureStderr();
  ProbeHost* host = StartHost();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the file was not taken as it is";
  EXPECT_EQ(host->Sounds()->Level(), row.level);
  EXPECT_TRUE(Checked(LevelCommand(row.level)));
  NoteOn(host);
  Played(host, 20);  // past any ramp
  // About 0.126 at -12 dB and 0.998 at +6 dB, so even the loudest row stays below full scale.
  for (float sample : Played(host, 1)) ASSERT_FLOAT_EQ(sample, 0.5f * OutputLevel::Gain(row.level));
}

INSTANTIATE_TEST_SUITE_P(
    Files, StoredLevelTest,
    ::testing::Values(StoredLevel{"WrittenBeforeTheLevelWasKept", "", 0},
                      StoredLevel{"MinusTwelve", ", \"outputLevel\": -12", -12},
                      StoredLevel{"PlusSix", ", \"outputLevel\": 6.0", 6},
                      StoredLevel{"Silent", ", \"outputLevel\": \"-inf\"", -std::numeric_limits<double>::infinity()}),
    [](const ::testing::TestParamInfo<StoredLevel>& info) { return std::string(info.param.name); });

TEST_F(OutputLevelTest, ALevelOutOfItsRangeMakesTheStateFileDamaged) {
  // A number above the range, a string although "-inf" is accepted as one, and a finite number far
  // below the range.
  for (const char* entry : {"7", "\"loud\"", "-1000"}) {
    std::string reason;
    const std::string text = std::string("{\"format\": \"korvani-state\", \"version\": 1, \"instrument\": ") +
                             "{\"type\": \"aumu\", \"subtype\": \"Kwvp\", \"manufacturer\": \"Kwv0\"}, " +
                             "\"state\": {}, \"outputLevel\": " + entry + "}";
    EXPECT_FALSE(
        ParseSoundDocument(reinterpret_cast<const UInt8*>(text.data()), text.size(), SoundFileKind::kState, &reason)
            .has_value())
        << entry;
    EXPECT_NE(reason.find("outputLevel"), std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace hosttest
