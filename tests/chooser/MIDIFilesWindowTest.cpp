// The "MIDI Files" window as the host uses it: opened from a command, filled by drops and by
// its Add… button, emptied by Remove, closed and opened again with the list it had.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "chooser/ChooserAction.h"
#include "chooser/MIDIFileChooser.h"
#include "chooser/MIDIFilesWindow.h"
#include "support/FileList.h"
#include "toolbox/Controls.h"
#include "toolbox/Nib.h"
#include "toolbox/Preferences.h"
#include "toolbox/testing/TestingPreferences.h"
#include "support/Utf8.h"

using namespace testsupport;

namespace {

// Drives a real window from the "main" nib with toolbox test calls that click, drop files and
// answer dialogs, then checks the rows, the remembered list and what reaches the host. The host is
// played by two recorders: Action keeps the path of each file chosen, Parent the commands the
// window passes up. The list outlives its window in the "midiFiles" preference, so the fixture
// gives each test its own configuration folder and reloads preferences before a window opens.
// Closing deletes the window object, so the tests ask Current() or Open() for the window
// afterwards.
class Action : public ChooserAction {
 public:
  void FileChosen(const FSRef& file) override { chosen.push_back(PathOf(file)); }
  std::vector<std::string> chosen;
};

// Answers true to whatever arrives, so a command passed up counts as handled. An empty list
// afterwards shows that the window dealt with a button or with its own closing by itself.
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
    TBPreferencesReload();  // the remembered list lives in this test's own preferences
    ASSERT_EQ(CreateNibReference(CFSTR("main"), &mNib), noErr);
    // Another visible window, so that closing the MIDI Files window is not the last close.
    ASSERT_EQ(CreateWindowFromNib(mNib, CFSTR("EditWindow"), &mOther), noErr);
    ShowWindow(mOther);
  }
  void TearDown() override {
    // Current() is null when the test has closed its window, and deleting null does nothing. The
    // window goes first because it was opened with the nib, mParent and mAction.
    delete MIDIFilesWindow::Current();
    DisposeWindow(mOther);
    DisposeNibReference(mNib);
    RunEventLoopBriefly();
  }
  // Clicks the window's push button whose control ID signature is the command it sends.
  void ClickButton(MIDIFilesWindow* window, OSType signature) {
    ControlRef button = nullptr;
    const ControlID id{signature, 1};
    // A failed ASSERT in this helper leaves only the helper; the calling test is marked as failed
    // but goes on.
    ASSERT_EQ(GetControlByID(window->GetWindowRef(), &id, &button), noErr);
    ASSERT_EQ(TBClickControl(button), noErr);
    // Events are processed here so that callers can check the result of the click straight away.
    TBProcessEvents(0);
  }
  std::string RememberedList() {
    CFTypeRef value = CFPreferencesCopyAppValue(CFSTR("midiFiles"), kCFPreferencesCurrentApplication);
    if (value == nullptr) return "<none>";
    std::string text = TBStringToUtf8(static_cast<CFStringRef>(value));
    CFRelease(value);
    return text;
  }

  // Must stay above mConfigHome, whose initializer uses its path: members are built in the order
  // of declaration. Destruction runs the other way, so the variable is restored before the folder
  // object goes.
  testsupport::TempDir mConfig;
  testsupport::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", mConfig.path().c_str()};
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
  // The row shows the file name alone, while the action below receives the full path.
  EXPECT_EQ(RowTexts(list), std::vector<std::string>{"song.mid"});
  ASSERT_EQ(TBClickDataBrowserRow(list, 0, false), noErr);
  // One entry in total: the drop and the click between them have chosen the file just once.
  EXPECT_EQ(mAction.chosen, std::vector<std::string>{song});
}

TEST_F(MIDIFilesWindowTest, CloseBoxDeletesItAndItOpensAgain) {
  MIDIFilesWindow* first = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  WindowRef firstRef = first->GetWindowRef();
  // The click deletes the object behind first, so that pointer must not be used from here on.
  ASSERT_EQ(TBClickCloseBox(firstRef), noErr);
  EXPECT_EQ(MIDIFilesWindow::Current(), nullptr);
  // Runs the loop before looking at the parent, so that a command sent late would still be caught.
  RunEventLoopBriefly();
  EXPECT_TRUE(mParent.commands.empty()) << "closing is the window's own business";

  MIDIFilesWindow* second = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(IsWindowVisible(second->GetWindowRef()));
  // Empty because the first window never listed a file; a list it had held would have come back
  // here.
  EXPECT_TRUE(RowItems(second->GetChooser()->GetControlRef()).empty()) << "a new window starts empty";
}

TEST_F(MIDIFilesWindowTest, ClosCommandClosesAndOtherCommandsGoToTheParent) {
  MIDIFilesWindow* window = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  EXPECT_TRUE(window->HandleCommand('mfls'));
  EXPECT_EQ(mParent.commands, std::vector<UInt32>{'mfls'});
  // Current() is already null when this call returns, so window must not be used after it.
  EXPECT_TRUE(window->HandleCommand('Clos'));
  EXPECT_EQ(MIDIFilesWindow::Current(), nullptr);
  RunEventLoopBriefly();
}

TEST_F(MIDIFilesWindowTest, OwnWindowsCanBeMadeWithNew) {
  // Neither a parent nor an action is needed to make the window, read its status line and close
  // it. TearDown deletes only what Current() returns, so this window has to be closed by the test
  // itself.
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
  ASSERT_TRUE(DropFiles(
      list, {mDir.WriteFile("first song.mid", TinyMIDIFile()), mDir.WriteFile("second.midi", TinyMIDIFile())}));
  // Rows count from 0, so this is second.midi, and the picture holds one selected and one
  // unselected row.
  ASSERT_EQ(TBClickDataBrowserRow(list, 1, false), noErr);
  RunEventLoopBriefly();
  // Kept next to the test's working folder for a look.
  ASSERT_EQ(TBGrabWindow(window->GetWindowRef(), "midi-files-window.png"), noErr);
  FILE* png = std::fopen("midi-files-window.png", "rb");
  ASSERT_NE(png, nullptr);
  // At the end of the file, ftell gives its size in bytes; the pixels themselves are not compared.
  std::fseek(png, 0, SEEK_END);
  EXPECT_GT(std::ftell(png), 1000) << "a window with rows is not a blank image";
  std::fclose(png);
}

TEST_F(MIDIFilesWindowTest, AddAsksForMIDIFilesAndListsTheChosenOnesOnce) {
  MIDIFilesWindow* window = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  ControlRef list = window->GetChooser()->GetControlRef();
  const std::string a = mDir.WriteFile("a.mid", TinyMIDIFile());
  // The upper-case extension is deliberate: such a file must be listed like the others, with its
  // name unchanged.
  const std::string b = mDir.WriteFile("b.MIDI", TinyMIDIFile());
  const char* chosen[] = {a.c_str(), b.c_str()};
  // The answer has to be in place before the click that opens the dialog. The count says how much
  // of the array is chosen: 2 gives both files, 1 only a.mid, and a null array with 0 stands for
  // Cancel.
  TBAnswerNextOpenFilesDialog(chosen, 2);
  ClickButton(window, 'madd');
  EXPECT_EQ(RowTexts(list), (std::vector<std::string>{"a.mid", "b.MIDI"}));
  // Only the last dialog's filter can be had, so it is read before the later clicks ask again.
  const std::string filter = TakeUtf8(TBCopyLastOpenFilesDialogFilter());
  for (const char* pattern : {"*.mid", "*.midi", "*.smf", "*.rmid"})
    EXPECT_NE(filter.find(pattern), std::string::npos) << pattern << " in " << filter;
  EXPECT_TRUE(mParent.commands.empty()) << "the button is the window's business";

  TBAnswerNextOpenFilesDialog(chosen, 1);  // a again: it is listed already
  ClickButton(window, 'madd');
  TBAnswerNextOpenFilesDialog(nullptr, 0);  // cancelled
  ClickButton(window, 'madd');
  EXPECT_EQ(RowTexts(list), (std::vector<std::string>{"a.mid", "b.MIDI"}));
  EXPECT_TRUE(mAction.chosen.empty()) << "adding loads nothing";
}

TEST_F(MIDIFilesWindowTest, RemoveTakesTheSelectedRowsAway) {
  MIDIFilesWindow* window = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  ControlRef list = window->GetChooser()->GetControlRef();
  ASSERT_TRUE(DropFiles(list, {mDir.WriteFile("1.mid", TinyMIDIFile()), mDir.WriteFile("2.mid", TinyMIDIFile()),
                               mDir.WriteFile("3.mid", TinyMIDIFile())}));
  ClickButton(window, 'mrem');
  EXPECT_EQ(RowTexts(list).size(), 3u) << "nothing selected, nothing removed";

  const std::vector<DataBrowserItemID> items = RowItems(list);
  // Items are selected by ID, not by row number. The two outer ones leave a gap between them, so
  // removing the first must not make the second removal hit 2.mid.
  const DataBrowserItemID outer[] = {items[0], items[2]};
  ASSERT_EQ(SetDataBrowserSelectedItems(list, 2, outer, kDataBrowserItemsAssign), noErr);
  ClickButton(window, 'mrem');
  EXPECT_EQ(RowTexts(list), std::vector<std::string>{"2.mid"});
  // The preference is up to date while the window is still open; each path in it ends with a
  // newline.
  EXPECT_EQ(RememberedList(), mDir.path() + "/2.mid\n");

  // With its neighbours gone, 2.mid is now row 0.
  ASSERT_EQ(TBClickDataBrowserRow(list, 0, false), noErr);
  ClickButton(window, 'mrem');
  EXPECT_TRUE(RowTexts(list).empty());
}

TEST_F(MIDIFilesWindowTest, TheListComesBackInTheNextWindowWithoutFilesThatWentAway) {
  MIDIFilesWindow* window = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  const std::string gone = mDir.WriteFile("gone.mid", TinyMIDIFile());
  ASSERT_TRUE(DropFiles(window->GetChooser()->GetControlRef(), {mDir.WriteFile("kept one.mid", TinyMIDIFile()), gone,
                                                                mDir.WriteFile("last.smf", TinyMIDIFile())}));
  // Without this close, the next Open would return the same window instead of building one from
  // the remembered list.
  ASSERT_EQ(TBClickCloseBox(window->GetWindowRef()), noErr);
  RunEventLoopBriefly();
  ASSERT_EQ(unlink(gone.c_str()), 0);
  TBPreferencesReload();  // as at the next start: what was written to the file

  window = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  EXPECT_EQ(RowTexts(window->GetChooser()->GetControlRef()), (std::vector<std::string>{"kept one.mid", "last.smf"}));
  // The vanished file has left the stored list too, not just the rows, and the other two keep
  // their order.
  EXPECT_EQ(RememberedList(), mDir.path() + "/kept one.mid\n" + mDir.path() + "/last.smf\n");
  EXPECT_TRUE(mAction.chosen.empty()) << "a remembered list loads nothing by itself";
}

// Linux file names are bytes: one that is not UTF-8 (named on the command line) is kept with the
// others, never the cause of losing the list.
TEST_F(MIDIFilesWindowTest, ANameThatIsNotUtf8KeepsTheWholeList) {
  MIDIFilesWindow* window = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  // The escape ends at the dot, which is no hex digit, so the name holds the single byte 0xE9. In
  // UTF-8 that byte must be followed by two continuation bytes, and a dot is not one.
  const std::string latin1 = mDir.WriteFile("caf\xe9.mid", TinyMIDIFile());
  const std::string plain = mDir.WriteFile("plain.mid", TinyMIDIFile());
  EXPECT_TRUE(window->OpenFiles({plain, latin1}).empty());
  ASSERT_EQ(RowItems(window->GetChooser()->GetControlRef()).size(), 2u);
  ASSERT_EQ(TBClickCloseBox(window->GetWindowRef()), noErr);
  RunEventLoopBriefly();
  TBPreferencesReload();

  window = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  // Compares whole paths byte for byte, so a replaced or dropped 0xE9 would show, as would a
  // changed order.
  EXPECT_EQ(window->GetChooser()->Paths(), (std::vector<std::string>{plain, latin1}));
  ASSERT_EQ(unlink(latin1.c_str()), 0);
  ASSERT_EQ(TBClickCloseBox(window->GetWindowRef()), noErr);
  RunEventLoopBriefly();
  TBPreferencesReload();
  // This Open finds latin1 gone and stores the list without it, which is why the value below can
  // be read as a string again.
  window = MIDIFilesWindow::Open(&mParent, mNib, &mAction);
  EXPECT_EQ(RememberedList(), plain + "\n") << "back to text once every name is UTF-8";
}
