// What the start-up takes from the machine and from the stored preferences.
#include "HostFixture.h"

namespace hosttest {
namespace {

TEST_F(HostTest, OnlyDevicesWithOutputChannelsAreListed) {
  // The list after the name holds the channels of each output stream. Microphone has no output
  // stream and Silent has one with 0 channels, so both drop out, while Wide with two streams is
  // listed once.
  UseDevices({{"Microphone", {}, {2}, {}}, {"Wide", {2, 2}, {}, {}}, {"Mono", {1}, {1}, {}}, {"Silent", {0}, {}, {}}});
  ProbeHost* host = StartHost();
  ASSERT_EQ(host->Output().DeviceListCount(), 2u);
  EXPECT_EQ(MenuTitles(kOutputDeviceMenuID), (std::vector<std::string>{"Wide", "Mono"}));
  MenuRef menu = GetMenuHandle(kOutputDeviceMenuID);
  for (MenuItemIndex item = 1; item <= 2; ++item) {
    MenuCommand id = 0;
    GetMenuItemCommandID(menu, item, &id);
    // Commands count the listed devices, not all of them: Wide is the second device of the machine
    // but gets 100, and Mono gets 101.
    EXPECT_EQ(id, 100u + item - 1);
  }
}

// The device without a name is shown by its position, 2. If it were skipped, Third would get
// command 101 and the commands would no longer match the device list.
TEST_F(HostTest, ANamelessDeviceStillGetsItsItemSoThatIdsStayInStep) {
  UseDevices({{"First", {2}, {}, {}}, {"", {2}, {}, {}}, {"Third", {2}, {}, {}}});
  ProbeHost* host = StartHost();
  ASSERT_EQ(host->Output().DeviceListCount(), 3u);
  EXPECT_EQ(MenuTitles(kOutputDeviceMenuID), (std::vector<std::string>{"First", "Output device 2", "Third"}));
  EXPECT_EQ(ItemWithCommand(kOutputDeviceMenuID, 102), 3);
  EXPECT_TRUE(host->HandleCommand(102));
  EXPECT_EQ(MenuMarks(kOutputDeviceMenuID), (std::vector<bool>{false, false, true}));
  // Choosing the nameless device works and moves the mark, but the name stored by the choice
  // before it stays.
  EXPECT_TRUE(host->HandleCommand(101));
  EXPECT_EQ(MenuMarks(kOutputDeviceMenuID), (std::vector<bool>{false, true, false}));
  ReloadPrefs();
  EXPECT_EQ(StringPref("name"), "Third") << "a nameless device stores no name";
}

// One row of the table: the name stored before the start and the device it should lead to.
struct StoredName {
  const char* name;
  const char* stored;
  int expectedIndex;  // index into the device list; -1: the default stays
};

class StoredDeviceTest : public HostTest, public ::testing::WithParamInterface<StoredName> {};

TEST_P(StoredDeviceTest, TheStoredNameChoosesTheDevice) {
  // Beta appears twice, at index 1 and index 3, so the row for duplicates can tell the earlier
  // from the later.
  UseDevices({{"Alpha", {2}, {}, {}}, {"Beta", {2}, {}, {}}, {"Gamma", {2}, {}, {}}, {"Beta", {2}, {}, {}}});
  SetPref("name", GetParam().stored);
  ReloadPrefs();
  ProbeHost* host = StartHost();
  ASSERT_EQ(host->Output().DeviceListCount(), 4u);
  AudioDeviceID current = host->Output().GetOutputDevice();
  if (GetParam().expectedIndex < 0) {
    EXPECT_EQ(current, host->Output().DeviceListEntry(0)) << "the output unit's default, the first test device";
  } else {
    EXPECT_EQ(current, host->Output().DeviceListEntry(static_cast<UInt32>(GetParam().expectedIndex)));
  }
  std::vector<bool> marks = MenuMarks(kOutputDeviceMenuID);
  ASSERT_EQ(marks.size(), 4u);
  // Compared by device ID and not by name, so of the two devices called Beta just the one in use
  // may be marked.
  for (UInt32 i = 0; i < 4; ++i) EXPECT_EQ(marks[i], host->Output().DeviceListEntry(i) == current) << i;
}

INSTANTIATE_TEST_SUITE_P(Names, StoredDeviceTest,
                         ::testing::Values(StoredName{"Exact", "Gamma", 2}, StoredName{"OtherCase", "gamma", -1},
                                           StoredName{"NoSuchDevice", "Delta", -1},
                                           StoredName{"DuplicateTakesTheLater", "Beta", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The number 5 under the key of the device name is passed over, and the default device stays.
TEST_F(HostTest, AStoredNameOfAnotherTypeIsNotUsed) {
  UseDevices({{"Alpha", {2}, {}, {}}, {"Beta", {2}, {}, {}}});
  SetIntPref("name", 5);
  ProbeHost* host = StartHost();
  EXPECT_EQ(host->Output().GetOutputDevice(), host->Output().DeviceListEntry(0));
}

TEST_F(HostTest, NoStoredBufferSizeReselectsWith128AndMarksIt) {
  ProbeHost* host = StartHost();
  EXPECT_EQ(host->Output().BufferFrames(), 128u);
  EXPECT_EQ(DeviceBufferSize(host->Output().GetOutputDevice()), 128u);
  // The command of a size item is 1000 plus the frames, so 128 is 1128. ItemWithCommand gives 0
  // when no item has the command, hence the check before the marks are compared.
  MenuItemIndex item = ItemWithCommand(kBufferSizeMenuID, 1128);
  ASSERT_NE(item, 0);
  std::vector<bool> marks = MenuMarks(kBufferSizeMenuID);
  // Marks count from 0 and items from 1, so mark i belongs to item i + 1.
  for (size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(marks[i], i + 1 == item) << i;
}

// The counterpart of the test with 256: the stored size is already the one in use, so the target
// unit changes once and not twice.
TEST_F(HostTest, AStored128CausesNoReselection) {
  SetIntPref("audioBSize", 128);
  ReloadPrefs();
  ProbeHost* host = StartHost();
  EXPECT_EQ(host->targetUnitChangedCalls, 1) << "no selection after the first";
  EXPECT_EQ(host->Output().BufferFrames(), 128u);
}

TEST_F(HostTest, AStored256ReachesTheStoredDeviceAndIsMarked) {
  UseDevices({{"Alpha", {2}, {}, {}}, {"Beta", {2}, {}, {}}});
  SetPref("name", "Beta");
  SetIntPref("audioBSize", 256);
  ReloadPrefs();
  ProbeHost* host = StartHost();
  EXPECT_EQ(host->targetUnitChangedCalls, 2) << "the instrument was made again after the first selection";
  EXPECT_EQ(host->Output().BufferFrames(), 256u);
  // The second selection, made for the size, must stay on Beta at index 1 and not fall back to the
  // default, and the size has to reach that device.
  AudioDeviceID beta = host->Output().DeviceListEntry(1);
  EXPECT_EQ(host->Output().GetOutputDevice(), beta);
  EXPECT_EQ(DeviceBufferSize(beta), 256u);
  MenuItemIndex item = ItemWithCommand(kBufferSizeMenuID, 1256);
  ASSERT_NE(item, 0);
  EXPECT_TRUE(IsMenuItemChecked(GetMenuHandle(kBufferSizeMenuID), item));
}

TEST_F(HostTest, CheckBufferMenuMarksOnlyTheItemOfTheCurrentSize) {
  ProbeHost* host = StartHost();
  MenuRef menu = GetMenuHandle(kBufferSizeMenuID);
  ASSERT_NE(menu, nullptr);
  host->Output().SetBufferFrames(512);
  host->Output().CheckBufferMenu(menu);
  for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) {
    MenuCommand id = 0;
    GetMenuItemCommandID(menu, i, &id);
    EXPECT_EQ(IsMenuItemChecked(menu, i) != 0, id == 1512) << i;
  }
  // A size of 0 matches no item, so the mark of 512 has to go without another taking its place.
  host->Output().SetBufferFrames(0);
  host->Output().CheckBufferMenu(menu);
  for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) EXPECT_FALSE(IsMenuItemChecked(menu, i)) << i;
}

TEST_F(HostTest, StoredSourceNameConnectsThatSourceAlone) {
  TBMIDISourceCreate("Keys", nullptr, 0);
  TBMIDISourceCreate("Pads", nullptr, 0);
  SetPref("midiname", "Pads");
  ReloadPrefs();
  ProbeHost* host = StartHost();
  EXPECT_EQ(host->MIDIInput().Source(), 1);
  // Four marks for two sources: the last two belong to the separator and the item for all sources,
  // which stays unmarked while a single source is chosen.
  EXPECT_EQ(MenuMarks(kMIDISourceMenuID), (std::vector<bool>{false, true, false, false}));
}

}  // namespace
}  // namespace hosttest
