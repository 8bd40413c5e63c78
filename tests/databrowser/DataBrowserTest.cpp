// The toolbox's data browser and drags, through the list control of the nib window
// "MIDIFilesWindow" and callbacks of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/FileList.h"
#include "toolbox/Controls.h"
#include "toolbox/Nib.h"
#include "toolbox/Windows.h"

using namespace testsupport;

namespace {

// Drives a data browser list control and file drags, and checks what the control reports back. The
// callbacks are plain functions that reach the running test through one global pointer: they
// append what they are told to its recorder and take their answers from the same object. The
// fixture sets that pointer, loads the window from the nib and installs the callbacks. The tests
// then add, select, click, remove or drop, and compare return codes, rows and the recorded
// sequence.
struct Recorder {
  std::vector<std::pair<DataBrowserItemID, DataBrowserItemNotification>> notifications;
  std::vector<DataBrowserPropertyID> asked;
  bool accept = true;
  bool receive = true;
  int acceptCalls = 0;
  std::vector<HFSFlavor> received;
  std::vector<OSStatus> flavorStatuses;  // of items without an 'hfs ' flavor
  bool throwOnNotify = false;
  WindowRef disposeOnDoubleClick = nullptr;
};
// The callbacks get no context argument, so this is their way to the test. They use it unchecked,
// so it must be set for as long as the window can call them.
Recorder* gRecorder = nullptr;

OSStatus ItemData(ControlRef, DataBrowserItemID item, DataBrowserPropertyID property, DataBrowserItemDataRef data,
                  Boolean setValue) {
  // Refused before anything is recorded, so that asked holds only requests for a cell's content.
  if (setValue) return errDataBrowserPropertyNotFound;
  gRecorder->asked.push_back(property);
  const std::string text = "item " + std::to_string(item);
  CFStringRef string = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
  SetDataBrowserItemDataText(data, string);
  // The create call left one reference owned here, so it is released after the hand-over.
  CFRelease(string);
  return noErr;
}

void Notification(ControlRef, DataBrowserItemID item, DataBrowserItemNotification message) {
  // Recorded before the throw below, so that a notification that throws is still in the list.
  gRecorder->notifications.push_back({item, message});
  if (gRecorder->throwOnNotify) throw std::runtime_error("notification failed");
  if (message == kDataBrowserItemDoubleClicked && gRecorder->disposeOnDoubleClick != nullptr) {
    DisposeWindow(gRecorder->disposeOnDoubleClick);
    // Cleared so that a second double click cannot dispose the same window twice.
    gRecorder->disposeOnDoubleClick = nullptr;
  }
}

Boolean AcceptDrag(ControlRef, DragRef, DataBrowserItemID) {
  ++gRecorder->acceptCalls;
  return gRecorder->accept;
}

Boolean ReceiveDrag(ControlRef, DragRef drag, DataBrowserItemID) {
  UInt16 count = 0;
  CountDragItems(drag, &count);
  // Drag items are numbered from 1 to count. An empty drag skips the loop.
  for (UInt16 index = 1; index <= count; ++index) {
    DragItemRef item = 0;
    GetDragItemReferenceNumber(drag, index, &item);
    HFSFlavor flavor{};
    Size size = sizeof flavor;
    // The size goes in as the buffer's capacity and comes back as the bytes delivered. An item
    // without the flavor, or with only part of it, leaves no entry.
    if (GetFlavorData(drag, item, flavorTypeHFS, &flavor, &size, 0) == noErr && size == sizeof flavor)
      gRecorder->received.push_back(flavor);
  }
  // The answer comes after the recording, so even a drop that is refused here leaves its flavors
  // in received.
  return gRecorder->receive;
}

using Notices = std::vector<std::pair<DataBrowserItemID, DataBrowserItemNotification>>;

class DataBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the window exists, so that no callback can find a null recorder.
    gRecorder = &mRecorder;
    ASSERT_EQ(CreateNibReference(CFSTR("main"), &mNib), noErr);
    ASSERT_EQ(CreateWindowFromNib(mNib, CFSTR("MIDIFilesWindow"), &mWindow), noErr);
    const ControlID id{'lstv', 1};
    ASSERT_EQ(GetControlByID(mWindow, &id, &mList), noErr);
    DataBrowserCallbacks callbacks{};
    callbacks.version = kDataBrowserLatestCallbacks;
    // Init fills in the default callbacks, so the test's own go in afterwards. It reads the
    // version, which therefore has to be set first.
    ASSERT_EQ(InitDataBrowserCallbacks(&callbacks), noErr);
    callbacks.u.v1.itemDataCallback = ItemData;
    callbacks.u.v1.itemNotificationCallback = Notification;
    callbacks.u.v1.acceptDragCallback = AcceptDrag;
    callbacks.u.v1.receiveDragCallback = ReceiveDrag;
    ASSERT_EQ(SetDataBrowserCallbacks(mList, &callbacks), noErr);
  }
  void TearDown() override {
    // Null when the test itself has disposed of the window.
    if (mWindow != nullptr) DisposeWindow(mWindow);
    DisposeNibReference(mNib);
    // Runs while gRecorder is still set, so that anything the disposal left to the event loop can
    // still reach the recorder.
    RunEventLoopBriefly();
    gRecorder = nullptr;
  }
  void Add(std::vector<DataBrowserItemID> items) {
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_EQ(AddDataBrowserItems(mList, kDataBrowserNoItem, items.size(), items.data(), kDataBrowserItemNoProperty),
              noErr);
  }
  OSStatus Select(std::vector<DataBrowserItemID> items, DataBrowserSetOption how) {
    return SetDataBrowserSelectedItems(mList, items.size(), items.data(), how);
  }
  ItemCount Count(DataBrowserItemState state) {
    ItemCount count = 0;
    // An expectation, because a function that returns a value cannot use ASSERT. A failed call is
    // reported and execution continues.
    EXPECT_EQ(GetDataBrowserItemCount(mList, kDataBrowserNoItem, false, state, &count), noErr);
    return count;
  }

  Recorder mRecorder;
  testsupport::TempDir mDir;
  IBNibRef mNib = nullptr;
  // A test that disposes of the window must set this to null, or TearDown disposes of it again.
  WindowRef mWindow = nullptr;
  ControlRef mList = nullptr;
};

}  // namespace

TEST_F(DataBrowserTest, RowsKeepTheGivenOrderAndCellsComeFromTheCallback) {
  Add({5, 3, 9});
  Add({1});
  EXPECT_EQ(RowItems(mList), (std::vector<DataBrowserItemID>{5, 3, 9, 1}));
  EXPECT_EQ(Count(kDataBrowserItemAnyState), 4u);
  // Drops requests made while the rows were added, so that the four below come from RowTexts
  // alone.
  mRecorder.asked.clear();
  EXPECT_EQ(RowTexts(mList), (std::vector<std::string>{"item 5", "item 3", "item 9", "item 1"}));
  EXPECT_EQ(mRecorder.asked, (std::vector<DataBrowserPropertyID>(4, 'file'))) << "asked with the column's property";
  // Message 1 comes once per added item, in the order of adding, across both calls.
  EXPECT_EQ(mRecorder.notifications, (Notices{{5, 1}, {3, 1}, {9, 1}, {1, 1}}));
}

TEST_F(DataBrowserTest, BadAdditionsAreRefusedWhole) {
  Add({1, 2});
  // 3 is new but 2 is already there, so a refusal of the whole call must leave 3 out as well.
  const DataBrowserItemID again[] = {3, 2};
  const DataBrowserItemID twice[] = {4, 4};
  const DataBrowserItemID none[] = {0};
  EXPECT_EQ(AddDataBrowserItems(mList, kDataBrowserNoItem, 2, again, 0), paramErr);
  EXPECT_EQ(AddDataBrowserItems(mList, kDataBrowserNoItem, 2, twice, 0), paramErr);
  EXPECT_EQ(AddDataBrowserItems(mList, kDataBrowserNoItem, 1, none, 0), paramErr);
  // Passes only item 3, which could be added at the top level, so the error comes from naming item
  // 1 as the container.
  EXPECT_EQ(AddDataBrowserItems(mList, 1, 1, again, 0), errDataBrowserItemNotFound) << "a list has one level";
  EXPECT_EQ(RowItems(mList), (std::vector<DataBrowserItemID>{1, 2}));

  ControlRef status = nullptr;
  const ControlID statusID{'stat', 1};
  ASSERT_EQ(GetControlByID(mWindow, &statusID, &status), noErr);
  EXPECT_EQ(AddDataBrowserItems(status, kDataBrowserNoItem, 1, again, 0), errUnknownControl);
}

TEST_F(DataBrowserTest, SelectionChangesNotifyLikeAUsersClicks) {
  Add({1, 2, 3});
  mRecorder.notifications.clear();
  EXPECT_EQ(Select({2}, kDataBrowserItemsAssign), noErr);
  EXPECT_EQ(Select({3}, kDataBrowserItemsAssign), noErr);
  EXPECT_EQ(Select({1}, kDataBrowserItemsAdd), noErr);
  EXPECT_EQ(Count(kDataBrowserItemIsSelected), 2u);
  EXPECT_EQ(Select({1, 2}, kDataBrowserItemsToggle), noErr);
  EXPECT_EQ(Select({3}, kDataBrowserItemsRemove), noErr);
  // Message 5 reports an item selected and 6 deselected. Assigning 3 first drops 2, giving {2, 6}
  // and {3, 5}. The toggle finds 1 selected and 2 not, giving {1, 6} and {2, 5}. After 3 is
  // removed, 2 alone stays selected.
  EXPECT_EQ(mRecorder.notifications, (Notices{{2, 5}, {2, 6}, {3, 5}, {1, 5}, {1, 6}, {2, 5}, {3, 6}}));
  EXPECT_EQ(Select({7}, kDataBrowserItemsAssign), errDataBrowserItemNotFound);
  // Item 2 is still selected, although a valid assignment would have replaced it.
  EXPECT_EQ(Count(kDataBrowserItemIsSelected), 1u) << "an unknown item changes nothing";
}

TEST_F(DataBrowserTest, MouseClicksSelectAndDoubleClickNotifies) {
  Add({10, 20});
  mRecorder.notifications.clear();
  ASSERT_EQ(TBClickDataBrowserRow(mList, 1, false), noErr);
  ASSERT_EQ(TBClickDataBrowserRow(mList, 0, true), noErr);
  // Rows count from 0, so the first click selects 20. The double click on row 0 moves the
  // selection to 10 before its own message, 7, arrives.
  EXPECT_EQ(mRecorder.notifications, (Notices{{20, 5}, {20, 6}, {10, 5}, {10, 7}}));
}

TEST_F(DataBrowserTest, WindowDisposedFromADoubleClickCallbackIsSafe) {
  Add({10});
  // The window goes away inside the notification, while the click call is still at work on its
  // list.
  mRecorder.disposeOnDoubleClick = mWindow;
  ASSERT_EQ(TBClickDataBrowserRow(mList, 0, true), noErr);
  mWindow = nullptr;  // gone
  RunEventLoopBriefly();
  EXPECT_EQ(mRecorder.notifications.back(), (std::pair<DataBrowserItemID, DataBrowserItemNotification>{10, 7}));
}

TEST_F(DataBrowserTest, CallbackThatThrowsIsCaughtAndTheBrowserGoesOn) {
  Add({1, 2});
  mRecorder.throwOnNotify = true;
  // The exception must not reach the caller: the selection call still returns noErr.
  EXPECT_EQ(Select({1}, kDataBrowserItemsAssign), noErr);
  mRecorder.throwOnNotify = false;
  EXPECT_EQ(Select({2}, kDataBrowserItemsAssign), noErr);
  // A count of 1 shows that the later assignment replaced the selection as usual.
  EXPECT_EQ(Count(kDataBrowserItemIsSelected), 1u);
}

TEST_F(DataBrowserTest, DefaultCallbacksShowNothingAndRefuseDrops) {
  DataBrowserCallbacks callbacks{};
  callbacks.version = 1;
  EXPECT_EQ(InitDataBrowserCallbacks(&callbacks), paramErr);
  callbacks.version = kDataBrowserLatestCallbacks;
  ASSERT_EQ(InitDataBrowserCallbacks(&callbacks), noErr);
  for (auto slot : {reinterpret_cast<void*>(callbacks.u.v1.itemDataCallback),
                    reinterpret_cast<void*>(callbacks.u.v1.itemCompareCallback),
                    reinterpret_cast<void*>(callbacks.u.v1.selectContextualMenuCallback)})
    EXPECT_NE(slot, nullptr);
  EXPECT_TRUE(callbacks.u.v1.itemCompareCallback(mList, 1, 2, 0));
  ASSERT_EQ(SetDataBrowserCallbacks(mList, &callbacks), noErr);
  // With tracking off the drop would fail anyway; turned on, the refusal below comes from the
  // default callbacks.
  SetAutomaticControlDragTrackingEnabledForWindow(mWindow, true);
  Add({1});
  // The row itself exists; only its cell has no text.
  EXPECT_EQ(RowTexts(mList), std::vector<std::string>{""});
  EXPECT_EQ(Select({1}, kDataBrowserItemsAssign), noErr);
  EXPECT_FALSE(DropFiles(mList, {mDir.WriteFile("a.mid", TinyMIDIFile())}));
}

TEST_F(DataBrowserTest, DropsNeedTheWindowToTrackThem) {
  const std::string midi = mDir.WriteFile("a.bin", TinyMIDIFile());
  EXPECT_FALSE(DropFiles(mList, {midi}));
  EXPECT_EQ(mRecorder.acceptCalls, 0);

  SetAutomaticControlDragTrackingEnabledForWindow(mWindow, true);
  mRecorder.accept = false;
  EXPECT_FALSE(DropFiles(mList, {midi}));
  // A lower bound, as one drag may ask for acceptance more than once.
  EXPECT_GE(mRecorder.acceptCalls, 1);
  EXPECT_TRUE(mRecorder.received.empty()) << "a refused drag is not received";

  mRecorder.accept = true;
  mRecorder.receive = false;
  EXPECT_FALSE(DropFiles(mList, {midi})) << "receive-drag said no";
  mRecorder.receive = true;
  // The drop refused just above was recorded before its refusal, so its entry would spoil the
  // count below.
  mRecorder.received.clear();
  EXPECT_TRUE(DropFiles(mList, {midi}));
  ASSERT_EQ(mRecorder.received.size(), 1u);
}

TEST_F(DataBrowserTest, DroppedFilesCarryTheirHFSFlavor) {
  SetAutomaticControlDragTrackingEnabledForWindow(mWindow, true);
  const std::string midi = mDir.WriteFile("a.bin", TinyMIDIFile());
  const std::string text = mDir.WriteFile("名前 with spaces #1.txt", "text\n");
  const std::string urlMidi = "file://" + midi;
  const std::vector<std::string> urls = {"https://example.org/x.mid", midi, "file:///no/such/file.mid", text};
  std::vector<const char*> list;
  // The pointers refer to the strings in urls, which must stay unchanged while list is in use.
  for (const std::string& url : urls) list.push_back(url.c_str());
  // Local paths become file URLs through Qt, as a file manager writes them.
  ASSERT_TRUE(DropFiles(mList, {midi, text}));
  ASSERT_EQ(mRecorder.received.size(), 2u);
  // The file is named a.bin, so the type 'Midi' cannot come from its extension.
  EXPECT_EQ(mRecorder.received[0].fileType, static_cast<OSType>('Midi'));
  EXPECT_EQ(mRecorder.received[1].fileType, 0u);
  for (size_t i = 0; i < 2; ++i) {
    FSRef ref{};
    ASSERT_EQ(FSpMakeFSRef(&mRecorder.received[i].fileSpec, &ref), noErr);
    // Leads from the flavor's file spec back to the path, which also covers the name with
    // non-ASCII letters, spaces and a number sign.
    EXPECT_EQ(PathOf(ref), i == 0 ? midi : text);
  }

  DragRef drag = nullptr;
  ASSERT_EQ(TBCreateDragFromURLs(list.data(), static_cast<UInt32>(list.size()), &drag), noErr);
  UInt16 count = 0;
  EXPECT_EQ(CountDragItems(drag, &count), noErr);
  EXPECT_EQ(count, 0u) << "a path is not a URL, and web URLs and missing files are no items";
  TBDisposeDrag(drag);

  const char* fileURLs[] = {urlMidi.c_str()};
  ASSERT_EQ(TBCreateDragFromURLs(fileURLs, 1, &drag), noErr);
  ASSERT_EQ(CountDragItems(drag, &count), noErr);
  ASSERT_EQ(count, 1u);
  DragItemRef item = 0;
  // With one item, 1 is the only valid index, so 0 and 2 fall just outside on either side.
  EXPECT_EQ(GetDragItemReferenceNumber(drag, 0, &item), badDragItemErr);
  EXPECT_EQ(GetDragItemReferenceNumber(drag, 2, &item), badDragItemErr);
  ASSERT_EQ(GetDragItemReferenceNumber(drag, 1, &item), noErr);
  // Starts at a value other than 0, so that the 0 expected below must have been written by the
  // call.
  FlavorFlags flags = 99;
  EXPECT_EQ(GetFlavorFlags(drag, item, flavorTypeHFS, &flags), noErr);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(GetFlavorFlags(drag, item, 'TEXT', &flags), badDragFlavorErr);
  EXPECT_EQ(GetFlavorFlags(drag, item + 1, flavorTypeHFS, &flags), badDragItemErr);
  // Part of the flavor, from an offset.
  UInt8 tail[8] = {};
  Size size = sizeof tail;
  EXPECT_EQ(GetFlavorData(drag, item, flavorTypeHFS, tail, &size, 76), noErr);
  // Eight bytes were asked for from offset 76 and four came back, so the flavor ends at byte 80
  // and size reports what was copied.
  EXPECT_EQ(size, 4);
  OSType type = 0;
  // The size is both input and output, so it is set again before each call.
  size = sizeof type;
  EXPECT_EQ(GetFlavorData(drag, item, flavorTypeHFS, &type, &size, 0), noErr);
  EXPECT_EQ(type, static_cast<OSType>('Midi'));
  TBDisposeDrag(drag);
}

TEST_F(DataBrowserTest, RemovingItemsKeepsTheOthersInOrder) {
  Add({1, 2, 3, 4, 5, 6});
  mRecorder.notifications.clear();
  const DataBrowserItemID gone[] = {5, 2, 3, 99};
  // The unknown 99 is skipped without an error or a notification, unlike in a selection, where it
  // would fail the whole call.
  EXPECT_EQ(RemoveDataBrowserItems(mList, kDataBrowserNoItem, 4, gone, 0), noErr);
  EXPECT_EQ(RowItems(mList), (std::vector<DataBrowserItemID>{1, 4, 6}));
  EXPECT_EQ(RowTexts(mList), (std::vector<std::string>{"item 1", "item 4", "item 6"}));
  // Message 2 follows the order of the request, 5, 2, 3, and not that of the rows.
  EXPECT_EQ(mRecorder.notifications, (Notices{{5, 2}, {2, 2}, {3, 2}}));
  EXPECT_EQ(Select({6}, kDataBrowserItemsAssign), noErr) << "rows are found again after the removal";
  // A count of zero with no array removes every item, here 1, 4 and 6.
  EXPECT_EQ(RemoveDataBrowserItems(mList, kDataBrowserNoItem, 0, nullptr, 0), noErr);
  EXPECT_TRUE(RowItems(mList).empty());
  Add({2});
  EXPECT_EQ(RowItems(mList), std::vector<DataBrowserItemID>{2}) << "a removed ID can be added again";
}
