// The MIDI file list with real files dropped through Qt on the data browser of the nib window
// "MIDIFilesWindow".
#include <gtest/gtest.h>

#include <cctype>

#include <memory>
#include <stdexcept>

#include "chooser/ChooserAction.h"
#include "chooser/ChooserEntry.h"
#include "chooser/IsMIDIFile.h"
#include "chooser/MIDIFileChooser.h"
#include "framework/XWindow.h"
#include "support/FileList.h"
#include "toolbox/Controls.h"
#include "toolbox/Nib.h"

using namespace testsupport;

namespace {

// Builds the real window from its nib, puts a chooser on the data browser 'lstv' 1 and drives it
// with drops, selections and direct calls of its callbacks. A file that is accepted becomes a row
// with the next item ID, counted from 1; when a row becomes selected, the chooser passes its file
// to the action, and the result shows in the window's status line. The action here notes each file
// and can be told to throw. The chooser holds pointers to the window and the action, so it has to
// go before both.
class RecordingAction : public ChooserAction {
 public:
  void FileChosen(const FSRef& file) override {
    // Noted before any throw, so chosen also counts the files whose action failed.
    chosen.push_back(PathOf(file));
    if (throwStatus != 0) throw static_cast<long>(throwStatus);
    if (throwMessage != nullptr) throw std::runtime_error(throwMessage);
  }
  std::vector<std::string> chosen;
  OSStatus throwStatus = 0;
  const char* throwMessage = nullptr;
};

// Shows what the chooser keeps, to check the names' references.
class InspectableChooser : public MIDIFileChooser {
 public:
  using MIDIFileChooser::MIDIFileChooser;
  // Hands out the entry's own reference without retaining it, so that looking does not change the
  // counts the tests check.
  CFStringRef NameOf(SInt32 item) const {
    auto found = mEntries.find(item);
    return found == mEntries.end() ? nullptr : found->second.mName;
  }
  size_t EntryCount() const { return mEntries.size(); }
  // Gives the row another name object in place of the one made from its file.
  void Rename(SInt32 item, CFStringRef name) {
    // Throws for an item that has no entry, which fails the test at once.
    ChooserEntry& entry = mEntries.at(item);
    if (entry.mName != nullptr) CFRelease(entry.mName);
    // The entry takes a reference of its own; the caller keeps and releases its own.
    entry.mName = static_cast<CFStringRef>(CFRetain(name));
  }
};

class FileChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateNibReference(CFSTR("main"), &mNib), noErr);
    mWindow = std::make_unique<XWindow>(nullptr, mNib, CFSTR("MIDIFilesWindow"));
    // The chooser finds its control in the window by signature and ID, so the window has to exist
    // first.
    mChooser = std::make_unique<InspectableChooser>(mWindow.get(), 'lstv', 1, &mAction);
    mList = mChooser->GetControlRef();
  }
  // The reverse of SetUp: the chooser before the window it was built on, the nib last. The event
  // loop then runs once more, so that events still waiting are handled inside this test.
  void TearDown() override {
    mChooser.reset();
    mWindow.reset();
    DisposeNibReference(mNib);
    RunEventLoopBriefly();
  }

  // Without contents, a file as users have them: MIDI bytes under a MIDI name, text otherwise.
  std::string File(const std::string& name, std::string contents = {}) {
    if (contents.empty()) {
      // Without a dot, rfind gives npos, and npos + 1 is 0: the whole name counts as the
      // extension. The test for a dot below keeps a file named just \"mid\" from counting as MIDI.
      std::string extension = name.substr(name.rfind('.') + 1);
      // tolower is undefined for negative values, which a plain char of a UTF-8 name can have.
      for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const bool midi = name.find('.') != std::string::npos &&
                        (extension == "mid" || extension == "midi" || extension == "smf" || extension == "rmid");
      contents = midi ? TinyMIDIFile() : "not a MIDI file\n";
    }
    return mDir.WriteFile(name, contents);
  }
  std::string StatusText() {
    ControlRef status = nullptr;
    const ControlID id{'stat', 1};
    // A missing status line gives a text no test expects, so it shows up in the failure message.
    if (GetControlByID(mWindow->GetWindowRef(), &id, &status) != noErr) return "<no status line>";
    CFStringRef text = nullptr;
    if (CopyControlTitleAsCFString(status, &text) != noErr) return "<no text>";
    std::string result = TBStringToUtf8(text);
    // The Copy call hands over a reference, which has to be released here.
    CFRelease(text);
    return result;
  }
  // By default the item replaces the whole selection; with kDataBrowserItemsRemove it is
  // deselected.
  void Select(DataBrowserItemID item, DataBrowserSetOption how = kDataBrowserItemsAssign) {
    ASSERT_EQ(SetDataBrowserSelectedItems(mList, 1, &item, how), noErr);
  }

  testsupport::TempDir mDir;
  IBNibRef mNib = nullptr;
  RecordingAction mAction;
  std::unique_ptr<XWindow> mWindow;
  std::unique_ptr<InspectableChooser> mChooser;
  ControlRef mList = nullptr;
};

}  // namespace

TEST_F(FileChooserTest, DropAddsTheMIDIFilesInDragOrder) {
  // MIDI bytes under a name that says nothing: this file is accepted for its contents.
  const std::string a = File("a.bin", TinyMIDIFile());
  const std::string b = File("b.MID");
  const std::string c = File("c.txt");
  // One acceptable file is enough for the drop to succeed; c.txt is left out without a row.
  EXPECT_TRUE(DropFiles(mList, {a, b, c}));
  EXPECT_EQ(RowItems(mList), (std::vector<DataBrowserItemID>{1, 2}));
  EXPECT_EQ(RowTexts(mList), (std::vector<std::string>{"a.bin", "b.MID"}));

  Select(2);
  EXPECT_EQ(mAction.chosen, std::vector<std::string>{b});
}

TEST_F(FileChooserTest, ExtensionsDecideRegardlessOfCaseAndIDsContinue) {
  struct Case {
    const char* name;
    bool accepted;
  };
  // Three of the seven are accepted, so the IDs end at 3 and the two rows added below get 4 and 5.
  const Case cases[] = {{"x.Smf", true},  {"x.mid2", false},   {"x.MIDI", true}, {"x", false},
                        {"x.RMID", true}, {"song.txt", false}, {"x.kar", false}};
  std::vector<std::string> expectedNames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DropFiles(mList, {File(c.name)}), c.accepted);
    if (c.accepted) expectedNames.push_back(c.name);
  }
  EXPECT_EQ(RowTexts(mList), expectedNames);
  // Refused drops use up no ID.
  EXPECT_EQ(RowItems(mList), (std::vector<DataBrowserItemID>{1, 2, 3}));

  const std::string again = File("again.mid");
  EXPECT_TRUE(DropFiles(mList, {again, again}));
  EXPECT_EQ(RowItems(mList), (std::vector<DataBrowserItemID>{1, 2, 3, 4, 5})) << "the same file twice: two rows";
}

TEST(IsMIDIFileTest, ExtensionRuleWhenTheTypeSaysNothing) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    bool accepted;
  };
  // The files hold plain text, so only the name can decide. In \".mid\" the dot leads the name,
  // which leaves no extension.
  for (const Case& c : {Case{"x.Smf", true}, Case{"x.MIDI", true}, Case{"x.RMID", true}, Case{"y.mid", true},
                        Case{"x.kar", false}, Case{"x.mid2", false}, Case{"noextension", false}, Case{".mid", false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.WriteFile(c.name, "text\n");
    HFSFlavor flavor{};
    ASSERT_EQ(FSMakeFSSpecFromPath(reinterpret_cast<const UInt8*>(path.c_str()), &flavor.fileSpec), noErr);
    // Zeroed for each case: after a refusal it must still name no file.
    FSRef file{};
    // The second argument is optional: null asks only for the answer, otherwise the file found is
    // written there.
    EXPECT_EQ(IsMIDIFile(&flavor, nullptr), c.accepted);
    EXPECT_EQ(IsMIDIFile(&flavor, &file), c.accepted);
    EXPECT_EQ(PathOf(file), c.accepted ? path : std::string("<no path>"));
  }
}

TEST(IsMIDIFileTest, TypeMidiIsEnoughWhateverTheName) {
  testsupport::TempDir dir;
  const std::string path = dir.WriteFile("a.bin", TinyMIDIFile());
  HFSFlavor flavor{};
  flavor.fileType = 'Midi';
  ASSERT_EQ(FSMakeFSSpecFromPath(reinterpret_cast<const UInt8*>(path.c_str()), &flavor.fileSpec), noErr);
  FSRef file{};
  EXPECT_TRUE(IsMIDIFile(&flavor, nullptr));
  EXPECT_TRUE(IsMIDIFile(&flavor, &file));
  EXPECT_EQ(PathOf(file), path);

  // Its spec is left zeroed and names no file.
  HFSFlavor nowhere{};
  nowhere.fileType = 'Midi';
  EXPECT_TRUE(IsMIDIFile(&nowhere, nullptr)) << "without a file to write, the type alone answers";
  EXPECT_FALSE(IsMIDIFile(&nowhere, &file)) << "a spec naming no file gives no FSRef";
}

TEST_F(FileChooserTest, AcceptDragWantsOneAcceptableFileAndReceiveAddsOnlyThose) {
  const std::string b = "file://" + File("b.mid");
  const std::string c = "file://" + File("c.txt");
  struct Case {
    std::vector<std::string> urls;
    bool accepted;
  };
  // One MIDI file next to a text file is enough; a text file alone, a web address and an empty
  // drag are refused.
  for (const Case& test :
       {Case{{c, b}, true}, Case{{c}, false}, Case{{"https://example.org/x.mid"}, false}, Case{{}, false}}) {
    // These pointers borrow from the case's strings, which outlive the drag made from them.
    std::vector<const char*> urls;
    for (const std::string& url : test.urls) urls.push_back(url.c_str());
    DragRef drag = nullptr;
    ASSERT_EQ(TBCreateDragFromURLs(urls.data(), static_cast<UInt32>(urls.size()), &drag), noErr);
    // Asking must not add anything. If it did, b.mid would have two rows after the first case, one
    // from each call.
    EXPECT_EQ(CAFileChooser::AcceptDragProc(mList, drag, kDataBrowserNoItem) != 0, test.accepted);
    EXPECT_EQ(CAFileChooser::ReceiveDragProc(mList, drag, kDataBrowserNoItem) != 0, test.accepted);
    TBDisposeDrag(drag);
  }
  EXPECT_EQ(RowItems(mList), std::vector<DataBrowserItemID>{1}) << "only b.mid, once; refused drops take no ID";

  // Starts true, so the call has to write false for the check below to pass.
  Boolean acceptedOnEnter = true;
  const char* web[] = {"https://example.org/song.mid"};
  EXPECT_FALSE(TBDropURLsOnControl(mList, web, 1, &acceptedOnEnter));
  EXPECT_FALSE(acceptedOnEnter) << "a URL that is not a file is no drag item";
}

TEST_F(FileChooserTest, OnlySelectionChoosesAFile) {
  const std::string one = File("one.mid");
  const std::string two = File("two.mid");
  ASSERT_TRUE(DropFiles(mList, {one, two}));

  Select(2);
  EXPECT_EQ(mAction.chosen, std::vector<std::string>{two});
  // Rows count from 0 and items from 1: row 1 is item 2, which is selected already, so nothing
  // becomes selected.
  ASSERT_EQ(TBClickDataBrowserRow(mList, 1, true), noErr);  // double-click on the selected row
  Select(2, kDataBrowserItemsRemove);
  // The callback is called directly with notices other than a selection; neither may reach the
  // action.
  CAFileChooser::ItemNotificationProc(mList, 1, kDataBrowserItemDoubleClicked);
  CAFileChooser::ItemNotificationProc(mList, 1, kDataBrowserItemDeselected);
  EXPECT_EQ(mAction.chosen.size(), 1u);

  // A user's click selects, and that alone chooses; the double-click adds nothing.
  ASSERT_EQ(TBClickDataBrowserRow(mList, 0, true), noErr);
  EXPECT_EQ(mAction.chosen, (std::vector<std::string>{two, one}));
  Select(2);
  EXPECT_EQ(mAction.chosen.back(), two) << "each time the row becomes selected";
  EXPECT_EQ(mAction.chosen.size(), 3u);
}

TEST_F(FileChooserTest, NullActionMakesSelectingDoNothing) {
  // The old chooser goes first, so that its destructor cannot undo what the new one sets on the
  // same control.
  mChooser.reset();
  mChooser = std::make_unique<InspectableChooser>(mWindow.get(), 'lstv', 1, nullptr);
  mList = mChooser->GetControlRef();
  ASSERT_TRUE(DropFiles(mList, {File("one.mid")}));
  // Taken after the drop, so that only the effect of the selection is compared.
  const std::string before = StatusText();
  Select(1);
  EXPECT_EQ(StatusText(), before);
  EXPECT_TRUE(mAction.chosen.empty());
}

TEST_F(FileChooserTest, ItemDataGivesTheNameOnlyWhenAskedToGetIt) {
  ASSERT_TRUE(DropFiles(mList, {File("one.mid")}));
  struct Case {
    DataBrowserItemID item;
    DataBrowserPropertyID property;
    bool setValue;
    const char* text;  // null: none set
  };
  // Only the first case gets a text. The others are a request to set the value, a property that is
  // not the name, and an item that does not exist; each still returns noErr.
  for (const Case& c : {Case{1, 'file', false, "one.mid"}, Case{1, 'file', true, nullptr},
                        Case{1, 'size', false, nullptr}, Case{2, 'file', false, nullptr}}) {
    DataBrowserItemDataRef data = TBNewDataBrowserItemData();
    EXPECT_EQ(CAFileChooser::ItemDataProc(mList, c.item, c.property, data, c.setValue), noErr);
    CFStringRef text = nullptr;
    const bool hasText = TBCopyDataBrowserItemDataText(data, &text);
    EXPECT_EQ(hasText, c.text != nullptr);
    if (hasText) {
      EXPECT_EQ(TBStringToUtf8(text), c.text);
      // The text is a copy that belongs to the caller.
      CFRelease(text);
    }
    TBDisposeDataBrowserItemData(data);
  }
}

TEST_F(FileChooserTest, NamesAreReleasedExactlyOnce) {
  ASSERT_TRUE(DropFiles(mList, {File("one.mid"), File("two.mid")}));
  ASSERT_EQ(mChooser->EntryCount(), 2u);
  std::vector<CFStringRef> names;
  for (SInt32 item : {1, 2}) {
    CFStringRef name = mChooser->NameOf(item);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(CFGetRetainCount(name), 1) << "the map's entry holds the only reference";
    // This extra reference keeps the name alive past the chooser, so that its count can still be
    // read: 2 now, and 1 once the entry has released its own.
    names.push_back(static_cast<CFStringRef>(CFRetain(name)));
  }
  mChooser.reset();
  for (CFStringRef name : names) {
    // A count of 2 here would mean a leaked reference.
    EXPECT_EQ(CFGetRetainCount(name), 1);
    CFRelease(name);
  }
}

TEST(ChooserEntryTest, CopiesHoldTheirOwnReference) {
  CFStringRef name = CFStringCreateWithCString(nullptr, "song.mid", kCFStringEncodingUTF8);
  CFStringRef other = CFStringCreateWithCString(nullptr, "other.mid", kCFStringEncodingUTF8);
  {
    ChooserEntry first;
    EXPECT_EQ(first.mName, nullptr);
    // The entry releases its name when it is destroyed, so it is given a reference of its own: the
    // count is now 2.
    first.mName = static_cast<CFStringRef>(CFRetain(name));
    first.mFileRef.hidden[0] = 7;
    // Copying retains the name again, which makes 3, and carries the file reference along.
    ChooserEntry copy(first);
    EXPECT_EQ(CFGetRetainCount(name), 3);
    EXPECT_EQ(copy.mFileRef.hidden[0], 7);

    ChooserEntry target;
    target.mName = static_cast<CFStringRef>(CFRetain(other));
    // Assigning releases the target's old name, taking other from 2 to 1, and retains the new one,
    // taking name from 3 to 4.
    target = first;
    EXPECT_EQ(CFGetRetainCount(other), 1) << "the old name is given up";
    EXPECT_EQ(CFGetRetainCount(name), 4);
    // Going through a reference keeps the compiler from warning about the self-assignment.
    auto& self = target;
    target = self;
    EXPECT_EQ(CFGetRetainCount(name), 4);
  }
  // The three entries have gone with the block and given up one reference each, 4 - 3 = 1.
  EXPECT_EQ(CFGetRetainCount(name), 1);
  CFRelease(name);
  CFRelease(other);
}

TEST_F(FileChooserTest, ChooserDestroyedWhileItsWindowLivesLeavesNoWayBack) {
  ASSERT_TRUE(DropFiles(mList, {File("one.mid")}));
  mChooser.reset();
  // The callbacks are static and are handed only the control, so its reference must not keep
  // pointing to the destroyed chooser.
  EXPECT_EQ(GetControlReference(mList), nullptr);

  // Every path that used to lead to the chooser now ends in the toolbox's defaults.
  EXPECT_EQ(RowTexts(mList), std::vector<std::string>{""});
  // The row is still there and can be selected, but the action must not hear of it.
  Select(1);
  EXPECT_FALSE(DropFiles(mList, {File("two.mid")}));
  DataBrowserItemDataRef data = TBNewDataBrowserItemData();
  // Without a chooser the callback still answers noErr.
  EXPECT_EQ(CAFileChooser::ItemDataProc(mList, 1, 'file', data, false), noErr);
  TBDisposeDataBrowserItemData(data);
  CAFileChooser::ItemNotificationProc(mList, 1, kDataBrowserItemSelected);
  EXPECT_TRUE(mAction.chosen.empty());
  RunEventLoopBriefly();
}

TEST_F(FileChooserTest, ActionThatThrowsIsReportedAndTheListGoesOn) {
  const std::string one = File("one.mid");
  ASSERT_TRUE(DropFiles(mList, {one, File("two.mid")}));

  // Makes the action throw a bare status number; the message has to name the file all the same.
  mAction.throwStatus = fnfErr;
  Select(1);
  EXPECT_NE(StatusText().find("Could not open \"one.mid\""), std::string::npos) << StatusText();

  mAction.throwStatus = 0;
  // This time the action throws a std::exception, whose text must appear in the status line.
  mAction.throwMessage = "the sequence is damaged";
  Select(2);
  EXPECT_NE(StatusText().find("the sequence is damaged"), std::string::npos) << StatusText();

  mAction.throwMessage = nullptr;
  // Item 2 was selected last, so item 1 becomes selected anew and the action runs again, this time
  // without throwing.
  Select(1);
  // Two failures and one success, as each call is noted before it throws.
  EXPECT_EQ(mAction.chosen.size(), 3u);
  EXPECT_EQ(StatusText().find("Could not"), std::string::npos) << "a success replaces the error";
}

// Our toolbox has a UTF-8 pointer for every string (the classic one had none for most names that
// were not ASCII); an object that is not a string is the name it has no pointer for.
TEST_F(FileChooserTest, ANameWithoutACStringPointerIsChosenAndReportedAsTheFile) {
  const std::string one = File("one.mid");
  const std::string two = File("two.mid");
  ASSERT_TRUE(DropFiles(mList, {one, two}));
  const SInt32 seven = 7;
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &seven);
  // Core Foundation objects share one base type, so the cast compiles; asked for a string pointer,
  // the number gives null.
  const CFStringRef unreadable = static_cast<CFStringRef>(static_cast<CFTypeRef>(number));
  ASSERT_EQ(CFStringGetCStringPtr(unreadable, kCFStringEncodingUTF8), nullptr);
  mChooser->Rename(1, unreadable);
  mChooser->Rename(2, unreadable);
  // Both entries hold references of their own, so the number lives on until the chooser releases
  // them.
  CFRelease(number);

  Select(1);
  EXPECT_EQ(mAction.chosen, std::vector<std::string>{one});
  // With no readable name the message falls back to \"the file\", while the action still gets the
  // right path.
  EXPECT_EQ(StatusText(), "Opened the file.");
  mAction.throwMessage = "the sequence is damaged";
  Select(2);
  EXPECT_EQ(mAction.chosen, (std::vector<std::string>{one, two}));
  EXPECT_EQ(StatusText(), "Could not open the file. the sequence is damaged");
}

TEST_F(FileChooserTest, AnyNameAndPathLengthShowsAndIsChosenAsIs) {
  std::string deep;
  // Twelve folders of 90 letters and a slash make 1092 characters, and the name adds 205 more: a
  // path of over 1024 characters whose parts each stay below the usual limit of 255.
  for (int i = 0; i < 12; ++i) deep += std::string(90, static_cast<char>('a' + i)) + "/";
  const std::vector<std::string> names = {"Ünïcode sòng #2 100%.mid", deep + std::string(200, 'n') + ".MIDI",
                                          "semi;colon & (paren) -dash.smf"};
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(File(name));
  ASSERT_TRUE(DropFiles(mList, paths));
  // A row shows the last part of the path only.
  EXPECT_EQ(RowTexts(mList), (std::vector<std::string>{names[0], std::string(200, 'n') + ".MIDI", names[2]}));
  // Each call replaces the selection, so the action gets one file at a time, in this order.
  for (DataBrowserItemID item : {1u, 2u, 3u}) Select(item);
  EXPECT_EQ(mAction.chosen, paths);
}

TEST_F(FileChooserTest, AFileThatCannotBeReadOrIsNoMIDIFileIsRefusedNamingItAndTakesNoRow) {
  const std::string song = File("song.mid");
  const std::string text = File("notes.mid", "not a MIDI file\n");
  // The length is given because the text holds zero bytes; without it the string would end after
  // \"RIFF\". The total is 4 + 4 + 8 = 16 bytes.
  const std::string riff = File("song.rmid", std::string("RIFF\0\0\0\0RMIDdata", 16));
  FSRef files[4] = {};  // the first names no file
  for (int i = 1; i < 4; ++i) {
    const std::string& path = i == 1 ? text : i == 2 ? song : riff;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &files[i], nullptr), noErr);
  }
  // Returns the number of rows added: of the four, the empty reference and notes.mid are refused.
  // The latter has a MIDI extension, so the name alone does not get a file into the list.
  EXPECT_EQ(mChooser->AddFiles(files, 4), 2);
  // The two refused files come first in the array, yet the rows start at 1: a refusal takes no ID.
  EXPECT_EQ(RowItems(mList), (std::vector<DataBrowserItemID>{1, 2}));
  EXPECT_EQ(RowTexts(mList), (std::vector<std::string>{"song.mid", "song.rmid"}));
  EXPECT_EQ(mChooser->EntryCount(), 2u);
  const std::string status = StatusText();
  // Both refusals are told in the same status text, so the second does not hide the first.
  EXPECT_NE(status.find("\"notes.mid\" is not listed: it is not a standard MIDI file."), std::string::npos) << status;
  EXPECT_NE(status.find("cannot be read"), std::string::npos) << status;
  Select(1);
  EXPECT_EQ(mAction.chosen, std::vector<std::string>{song});
}
