// MIDI files named on the command line: listed in the "MIDI Files" window, which opens, with
// the first one loaded into the player.
#include "HostFixture.h"
#include "chooser/MIDIFileChooser.h"
#include "chooser/MIDIFilesWindow.h"
#include "support/FileList.h"

namespace hosttest {
namespace {

class CommandLineFilesTest : public HostTest {
 protected:
  ~CommandLineFilesTest() override { delete MIDIFilesWindow::Current(); }
  testsupport::TempDir mFiles;
};

TEST_F(CommandLineFilesTest, AreListedOnceInTheOpenedWindowAndTheFirstIsLoaded) {
  ProbeHost* host = StartHost();
  const std::string first = mFiles.WriteFile("first.mid", MakeSMF(3));
  const std::string second = mFiles.WriteFile("second.mid", MakeSMF(1));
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

}  // namespace
}  // namespace hosttest
