// An instrument that stops answering (its render does not return) is told, naming it, held back
// at the next start, and quitting does not wait for it; one that ended a start while it was
// created is not created again until the user chooses it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "HostFixture.h"
#include "host/InstrumentMenu.h"
#include "support/TestInstrument.h"
#include "support/WaitFor.h"

namespace hosttest {
namespace {

using Clock = std::chrono::steady_clock;

// True for anything stat can find, a directory included; any failure of stat counts as not there.
bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

class StallTest : public HostTest {
 protected:
  std::string HeldBackPath() const { return mConfig.path() + "/korvani/instrument-held-back"; }

  // One render on a thread of its own that takes stallMs, as a hung plug-in's does; returns
  // once the render has begun.
  std::thread StallingRender(ProbeHost* host, float stallMs) {
    // The parameter is set before the thread starts, so the render it makes already takes that
    // long.
    EXPECT_EQ(AudioUnitSetParameter(host->Instrument().Unit(), testsupport::kTestInstrumentStallMs,
                                    kAudioUnitScope_Global, 0, stallMs, 0),
              noErr);
    // The caller owns the returned thread and has to join or detach it, since destroying a
    // joinable std::thread ends the process. The host has to outlive the render.
    std::thread audio([this, host] { RenderCycle(host); });
    // A render is under way while more have begun than ended, for example 1 begun and 0 ended.
    // Without this wait the first look of the watchdog could come before the render.
    EXPECT_TRUE(testsupport::WaitFor([&] {
      UInt64 begun = 0, ended = 0;
      TBAUGraphGetRenderProgress(host->Instrument().Graph(), &begun, &ended);
      return begun > ended;
    }));
    return audio;
  }

  // Stores the choice of an instrument as the Instrument menu does.
  void StoreChoice(OSType subtype, const char* name) {
    // The four-character codes are stored as signed integers with the same bits, next to the name,
    // so a start finds the complete choice.
    SetIntPref("type", static_cast<SInt32>('aumu'));
    SetIntPref("subtype", static_cast<SInt32>(subtype));
    SetIntPref("manufacturer", static_cast<SInt32>('Kwv0'));
    SetPref("instrumentName", name);
  }
};

// The looks are given their times, so 0, 100, 300 and 400 ms pass without waiting, while the real
// render goes on for 900 ms. At 100 ms nothing is wrong yet; at 300 ms the stall is told, and the
// look at 400 ms must not repeat it.
TEST_F(StallTest, ARenderThatDoesNotReturnIsToldNamingTheInstrumentAndAgainWhenItAnswers) {
  ProbeHost* host = StartHost();
  std::thread audio = StallingRender(host, 900);
  const Clock::time_point start = Clock::now();
  testing::internal::CaptureStderr();
  host->Watchdog().Look(start);
  host->Watchdog().Look(start + std::chrono::milliseconds(100));
  EXPECT_FALSE(host->Watchdog().Stalled()) << "a render of a few cycles is no stall";
  host->Watchdog().Look(start + std::chrono::milliseconds(300));
  host->Watchdog().Look(start + std::chrono::milliseconds(400));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(host->Watchdog().Stalled());
  EXPECT_EQ(said,
            "korvani: Korvani tests: instrument A has stopped answering: its sound has not come back for 0.3 s. "
            "Quit Korvani (Ctrl+Q); the next start plays Korvani tests: instrument A, and choosing Korvani tests: "
            "instrument A from the Instrument menu tries it again.\n")
      << "told once";
  // The note is written while the stall lasts, not at quitting, so it is there however the program
  // ends.
  EXPECT_TRUE(Exists(HeldBackPath()));

  // Choosing another instrument would wait for the render: refused, saying why.
  testing::internal::CaptureStderr();
  // The command counts as handled although the change is refused, so the proof of the refusal is
  // the message and the unchanged current instrument.
  EXPECT_TRUE(host->HandleCommand(kHostInstrumentCommandBase + 1));
  said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("has stopped answering and cannot be taken out while it runs"), std::string::npos) << said;
  EXPECT_EQ(host->Instrument().Current(), host->Instrument().First());

  // Once the thread has joined, the render has ended, so the next look finds no render under way.
  // It reports the recovery and takes the note away again.
  audio.join();
  testing::internal::CaptureStderr();
  host->Watchdog().Look(Clock::now());
  said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(host->Watchdog().Stalled());
  EXPECT_EQ(said, "korvani: Korvani tests: instrument A answers again.\n");
  EXPECT_FALSE(Exists(HeldBackPath()));
}

TEST_F(StallTest, QuittingWithAStalledInstrumentEndsAtOnceWithStatusZero) {
  // In this style gtest runs the test program anew for the child instead of just forking, which is
  // the sound choice when threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The host and the stalled render live in the child process. Both the exit status and the text
  // on stderr have to match; a quit that returned would end with status 3 and fail the test.
  EXPECT_EXIT(
      {
        ProbeHost* host = StartHost();
        std::thread audio = StallingRender(host, 900);
        audio.detach();
        const Clock::time_point start = Clock::now();
        host->Watchdog().Look(start);
        host->Watchdog().Look(start + std::chrono::milliseconds(300));
        host->HandleCommand(kHICommandQuit);
        std::exit(3);  // not reached: the quit ends the process
      },
      ::testing::ExitedWithCode(0), "quitting without waiting for Korvani tests: instrument A");
}

// What a start finds: a note of a creation that never finished, one held back by an earlier
// start, or one of a stall.
struct LeftNote {
  const char* name;
  const char* file;  // below korvani/
  // First line of the note. It decides the reason told: the two rows with "creating" expect the
  // same words although their files differ.
  const char* kind;
  // The middle of the message, between the instrument's codes and what is played instead.
  const char* said;
};

void PrintTo(const LeftNote& row, std::ostream* out) { *out << row.name; }

class LeftNoteTest : public StallTest, public ::testing::WithParamInterface<LeftNote> {};

// Three starts in all. The first two must play the first instrument and leave the stored choice
// alone; at the second the menu command brings the chosen one back, and the third start then plays
// it without being asked.
TEST_P(LeftNoteTest, TheStartPlaysTheFirstSaysWhyKeepsTheChoiceAndTheMenuTriesItAgain) {
  const LeftNote& row = GetParam();
  StoreChoice('tviw', "Korvani tests: two views");
  // The note has three lines: the kind, the three codes as decimal numbers separated by spaces,
  // and the instrument's name. 'aumu', for example, is written as 1635085685. The codes match the
  // stored choice, which is what makes the note count here.
  mConfig.WriteFile(std::string("korvani/") + row.file, std::string(row.kind) + "\n" + std::to_string('aumu') + " " +
                                                            std::to_string('tviw') + " " + std::to_string('Kwv0') +
                                                            "\nKorvani tests: two views\n");
  // The second pass shows that holding back outlasts one start, even when the creation note the
  // first start found is gone.
  for (int start = 0; start < 2; ++start) {
    testing::internal::CaptureStderr();
    ProbeHost* host = StartHost();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(host->Instrument().Current(), host->Instrument().First()) << "start " << start;
    EXPECT_NE(said.find(std::string("korvani: Korvani tests: two views ('aumu'/'tviw'/'Kwv0') ") + row.said +
                        "; playing Korvani tests: instrument A instead. Choose Korvani tests: two views from the "
                        "Instrument menu to try it again.\n"),
              std::string::npos)
        << said;
    ReloadPrefs();
    EXPECT_EQ(IntPref("subtype"), static_cast<SInt32>('tviw')) << "the stored choice is kept";
    EXPECT_EQ(StringPref("instrumentName"), "Korvani tests: two views");
    EXPECT_FALSE(Exists(mConfig.path() + "/korvani/instrument-creating"));
    if (start == 1) {
      // The command is the base plus the position in the instrument list, so the position is
      // looked up instead of being assumed.
      const SInt32 twoViews = host->Instrument().List().IndexOf({'aumu', 'tviw', 'Kwv0', 0, 0});
      EXPECT_TRUE(host->HandleCommand(kHostInstrumentCommandBase + static_cast<UInt32>(twoViews)));
      EXPECT_EQ(host->Instrument().Current()->componentSubType, 'tviw');
    }
  }
  // Choosing the instrument with success removes the note; were it left, the next start would hold
  // the instrument back again.
  EXPECT_FALSE(Exists(HeldBackPath()));
  ProbeHost* host = StartHost();
  EXPECT_EQ(host->Instrument().Current()->componentSubType, 'tviw') << "tried again, it plays again at the start";
}

INSTANTIATE_TEST_SUITE_P(Notes, LeftNoteTest,
                         ::testing::Values(LeftNote{"ACreationThatNeverFinished", "instrument-creating", "creating",
                                                    "ended Korvani while it was being created at an earlier start"},
                                           LeftNote{"HeldBackByAnEarlierStart", "instrument-held-back", "creating",
                                                    "ended Korvani while it was being created at an earlier start"},
                                           LeftNote{"AStall", "instrument-held-back", "stalled",
                                                    "stopped answering the last time it played"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another Korvani creating the same instrument at this moment: its note is no crash.
TEST_F(StallTest, TheNoteOfAProgramStillRunningIsLeftAlone) {
  StoreChoice('tviw', "Korvani tests: two views");
  // The parent process is sure to be another one and is alive while the test runs, so its ID
  // stands for a second program still busy creating.
  const std::string note = "korvani/instrument-creating-" + std::to_string(getppid());
  mConfig.WriteFile(note, "creating\n" + std::to_string('aumu') + " " + std::to_string('tviw') + " " +
                              std::to_string('Kwv0') + "\nKorvani tests: two views\n");
  ProbeHost* host = StartHost();
  EXPECT_EQ(host->Instrument().Current()->componentSubType, 'tviw');
  EXPECT_TRUE(Exists(mConfig.path() + "/" + note));
  EXPECT_FALSE(Exists(HeldBackPath()));
}

TEST_F(StallTest, ANoteOfAnInstrumentNotChosenChangesNothing) {
  // The line for the kind is missing and the codes are cut short. With no choice stored the first
  // instrument plays anyway; the note is cleared away without a message about trying again.
  mConfig.WriteFile("korvani/instrument-creating", std::to_string('aumu') + " x\n");  // damaged
  testing::internal::CaptureStderr();
  ProbeHost* host = StartHost();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(host->Instrument().Current(), host->Instrument().First());
  EXPECT_EQ(said.find("to try it again"), std::string::npos) << said;
  EXPECT_FALSE(Exists(mConfig.path() + "/korvani/instrument-creating"));
}

}  // namespace
}  // namespace hosttest
