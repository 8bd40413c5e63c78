// Beeps, error alerts, and the end of the process with its shutdown work.
#include <gtest/gtest.h>
#include <unistd.h>

#include "process/Shutdown.h"
#include "toolbox/Toolbox.h"
#include "toolbox/testing/TestingUI.h"

namespace {

TEST(ProcessTest, BeepsAreCounted) {
  // The count belongs to the whole process, so only the difference is checked.
  const unsigned before = TBBeepCount();
  SysBeep(5);
  SysBeep(5);
  EXPECT_EQ(before + 2, TBBeepCount());
}

TEST(ProcessTest, AnErrorAlertIsOneLineOnStandardError) {
  testing::internal::CaptureStderr();
  ShowErrorAlert(CFSTR("The instrument could not be started."), CFSTR("error -43 (file not found)"));
  ShowErrorAlert(CFSTR("No MIDI."), nullptr);
  // A null second text leaves no trailing space after the first.
  EXPECT_EQ("korvani: The instrument could not be started. error -43 (file not found)\nkorvani: No MIDI.\n",
            testing::internal::GetCapturedStderr());
}

// Writes straight to descriptor 2, with no buffer to flush while the process ends; 7 is the length
// of the text with its newline.
void WriteA() { (void)!write(2, "hook A\n", 7); }
void WriteB() { (void)!write(2, "hook B\n", 7); }

TEST(ProcessDeathTest, ExitToShellRunsTheShutdownHooksAndEndsWithTheStatus) {
  // The threadsafe style runs the test program anew for the child instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tb::process::AddShutdownHook(WriteA);
        tb::process::AddShutdownHook(WriteB);
        TBSetExitStatus(3);
        ExitToShell();
      },
      testing::ExitedWithCode(3), "hook B\nhook A\n");
  EXPECT_EXIT(TBExitProcess(0), testing::ExitedWithCode(0), "");
}

}  // namespace
