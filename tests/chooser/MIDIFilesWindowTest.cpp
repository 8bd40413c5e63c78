// The "MIDI Files" window as the host uses it: opened from a command, filled by drops, closed
// and opened again.
#include <gtest/gtest.h>

#include <cstdio>

#include "chooser/ChooserAction.h"
#include "chooser/MIDIFileChooser.h"
#include "chooser/MIDIFilesWindow.h"
#include "support/FileList.h"
#include "toolbox/Controls.h"
#include "toolbox/Nib.h"

using namespace testsupport;

namespace {

class Action : public ChooserAction {
 public:
  void FileChosen(const FSRef& file) override { chosen.push_back(PathOf(file)); }
  std::vector<std::string> chosen;
};

class Parent : public XController {
 public:
  Parent() : XController(nullptr) {}
  bool HandleCommand(UInt32 commandID) override {
    commands.push_back(commandID);
    return true;
  }
  std::vector<UInt32> commands;
};

class MIDIFilesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateNibReference(CFSTR("main"), &mNib), noErr);
    // Another visible window, so that closing the MIDI Files window is not the last close.
    ASSERT_EQ(CreateWindowFromNib(mNib, CFSTR("EditWindow"), &mOther), noErr);
    ShowWindow(mOther);
  }
  void TearDown() override {
    delete MIDIFilesWindow::Current();
    DisposeWindow(mOther);
    DisposeNibReference(mNib);
    RunEventLoopBriefly();
  }
  IBNibRef mNib = nullptr;
  WindowRef mOther = nullptr;
  Parent mParent;
  Action mAction;
  testsupport::TempDir mDir;
};

}  // namespace

TEST_F(MIDIFilesWindowTest, OpensOnceShowsAndTakesDroppedFiles) {
  MIDIFilesWindow* window = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window->GetWindowRef()));
  EXPECT_EQ(MIDIFilesWindow::Open(&mParent, mNib, &mAction), window) << "one MIDI Files window at a time";

  ControlRef list = window->GetChooser()->GetControlRef();
  const std::string song = mDir.WriteFile("song.mid", TinyMIDIFile());
  ASSERT_TRUE(DropFiles(list, {song}));
  EXPECT_EQ(RowTexts(list), std::vector<std::string>{"song.mid"});
  ASSERT_EQ(TBClickDataBrowserRow(list, 0, false), noErr);
  EXPECT_EQ(mAction.chosen, std::vector<std::string>{song});
}

TEST_F(MIDIFilesWindowTest, CloseBoxDeletesItAndItOpensAgain) {
  MIDIFilesWindow* first = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  WindowRef firstRef = first->GetWindowRef();
  ASSERT_EQ(TBClickCloseBox(firstRef), noErr);
  EXPECT_EQ(MIDIFilesWindow::Current(), nullptr);
  RunEventLoopBriefly();
  EXPECT_TRUE(mParent.commands.empty()) << "closing is the window's own business";

  MIDIFilesWindow* second = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(IsWindowVisible(second->GetWindowRef()));
  EXPECT_TRUE(RowItems(second->GetChooser()->GetControlRef()).empty()) << "a new window starts empty";
}

TEST_F(MIDIFilesWindowTest, ClosCommandClosesAndOtherCommandsGoToTheParent) {
  MIDIFilesWindow* window = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  EXPECT_TRUE(window->HandleCommand('mfls'));
  EXPECT_EQ(mParent.commands, std::vector<UInt32>{'mfls'});
  EXPECT_TRUE(window->HandleCommand('Clos'));
  EXPECT_EQ(MIDIFilesWindow::Current(), nullptr);
  RunEventLoopBriefly();
}

TEST_F(MIDIFilesWindowTest, OwnWindowsCanBeMadeWithNew) {
  auto* window = new MIDIFilesWindow(nullptr, mNib, nullptr);
  EXPECT_EQ(MIDIFilesWindow::Current(), nullptr) << "only Open's window is the current one";
  ControlRef status = nullptr;
  const ControlID id{'stat', 1};
  ASSERT_EQ(GetControlByID(window->GetWindowRef(), &id, &status), noErr);
  CFStringRef text = nullptr;
  ASSERT_EQ(CopyControlTitleAsCFString(status, &text), noErr);
  EXPECT_FALSE(TBStringToUtf8(text).empty()) << "the status line tells the user what to do";
  CFRelease(text);
  ASSERT_EQ(TBClickCloseBox(window->GetWindowRef()), noErr);  // deletes the object
  RunEventLoopBriefly();
}

TEST_F(MIDIFilesWindowTest, RendersItsRowsAndStatusLine) {
  MIDIFilesWindow* window = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  ControlRef list = window->GetChooser()->GetControlRef();
  ASSERT_TRUE(DropFiles(list, {mDir.WriteFile("first song.mid", TinyMIDIFile()), mDir.WriteFile("second.midi", "x")}));
  ASSERT_EQ(TBClickDataBrowserRow(list, 1, false), noErr);
  RunEventLoopBriefly();
  // Kept next to the test's working folder for a look.
  ASSERT_EQ(TBGrabWindow(window->GetWindowRef(), "midi-files-window.png"), noErr);
  FILE* png = std::fopen("midi-files-window.png", "rb");
  ASSERT_NE(png, nullptr);
  std::fseek(png, 0, SEEK_END);
  EXPECT_GT(std::ftell(png), 1000) << "a window with rows is not a blank image";
  std::fclose(png);
}
