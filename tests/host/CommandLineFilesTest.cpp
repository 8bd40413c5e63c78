// MIDI files named on the command line: listed in the "MIDI Files" window, which opens, with
// the first one loaded into the player.
#include <sys/stat.h>

#include "HostFixture.h"
#include "chooser/MIDIFileChooser.h"
#include "chooser/MIDIFilesWindow.h"
#include "support/FileList.h"

namespace hosttest {
namespace {

// The window is reached through a static accessor and can outlast a test, while
// NoFilesOpenNoWindow needs to find none, so a window left by an earlier test in the same process
// would fail it. Deleting a null pointer does nothing, which covers the tests that open no window.
class CommandLineFilesTest : public HostTest {
 protected:
  ~CommandLineFilesTest() override { delete MIDIFilesWindow::Current(); }
  testsupport::TempDir mFiles;
};

TEST_F(CommandLineFilesTest, AreListedOnceInTheOpenedWindowAndTheFirstIsLoaded) {
  ProbeHost* host = StartHost();
  // The track counts differ, 3 and 1, so the count read from the sequence at the end tells which
  // of the two files was loaded.
  const std::string first = mFiles.WriteFile("first.mid", MakeSMF(3));
  const std::string second = mFiles.WriteFile("second.mid", MakeSMF(1));
  // Four paths go in and two rows come out: gone.mid was never written, and the second mention of
  // first.mid must not add another row.
  host->OpenCommandLineFiles({first, mFiles.path() + "/gone.mid", second, first});

  MIDIFilesWindow* window = MIDIFilesWindow::Current();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window->GetWindowRef()));
  ControlRef list = window->GetChooser()->GetControlRef();
  EXPECT_EQ(testsupport::RowTexts(list), (std::vector<std::string>{"first.mid", "second.mid"}));
  ItemCount selected = 0;
  ASSERT_EQ(GetDataBrowserItemCount(list, kDataBrowserNoItem, false, kDataBrowserItemIsSelected, &selected), noErr);
  EXPECT_EQ(selected, 1u) << "the loaded file's row is the selected one";
  ASSERT_TRUE(host->HasLoadedFile());
  UInt32 tracks = 0;
  MusicSequenceGetTrackCount(host->Sequence(), &tracks);
  EXPECT_EQ(tracks, 3u) << "the first file is the one loaded";
}

TEST_F(CommandLineFilesTest, NoFilesOpenNoWindow) {
  ProbeHost* host = StartHost();
  host->OpenCommandLineFiles({});
  EXPECT_EQ(MIDIFilesWindow::Current(), nullptr);
  EXPECT_FALSE(host->HasLoadedFile());
}

// What is not a MIDI file is told in its own words, one line each; nothing waits on a FIFO.
TEST_F(CommandLineFilesTest, WhatCannotBeListedIsToldInTheRightWords) {
  ProbeHost* host = StartHost();
  const std::string fifo = mFiles.path() + "/pipe.mid";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = mFiles.path() + "/folder.mid";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string locked = mFiles.WriteFile("locked.mid", MakeSMF(1));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  const bool root = geteuid() == 0;  // root reads it anyway
  // Three of the refused paths exist under a name ending in .mid, so the expected words depend on
  // what is at the path and not on its name.
  const struct {
    std::string path;
    const char* words;
  } cases[] = {
      {mFiles.path() + "/gone.mid", "there is no such file"},
      {fifo, "it is a FIFO, not a file"},
      {"/dev/zero", "it is a device, not a file"},
      {folder, "a folder is in its place"},
      {locked, "it may not be read (permission denied)"},
  };
  for (const auto& c : cases) {
    if (root && c.path == locked) continue;
    // Stderr is captured afresh for each path, so the exact comparison below also fails if a
    // second line is printed or one is left over from the previous case.
    testing::internal::CaptureStderr();
    host->OpenCommandLineFiles({c.path});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "korvani: Korvani cannot list \"" + c.path + "\" in the MIDI Files window: " + c.words + ".\n");
  }
}

}  // namespace
}  // namespace hosttest
