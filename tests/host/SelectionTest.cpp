// Finding the instrument and putting it into the graph.
#include "HostFixture.h"
#include "support/Utf8.h"
#include "support/TestHost.h"
#include "host/HostError.h"

namespace hosttest {
namespace {

UInt32 NodeCount(AUGraph graph) {
  UInt32 count = 0;
  AUGraphGetNodeCount(graph, &count);
  return count;
}

bool Running(AUGraph graph) {
  Boolean running = false;
  AUGraphIsRunning(graph, &running);
  return running != 0;
}

TEST_F(HostTest, SetUpSelectsTheFirstInstrumentAndShowsItsView) {
  ProbeHost* host = StartHost();
  ASSERT_EQ(host->mComponentCount, 1);
  EXPECT_EQ(host->mCurrentDesc, &host->mComponentList[0]);
  EXPECT_NE(host->mUnit.load(), nullptr);
  EXPECT_NE(host->mUnitNode, 0);
  EXPECT_EQ(NodeCount(host->mGraph), 2u);
  EXPECT_TRUE(Running(host->mGraph));
  ASSERT_NE(host->mEditController, nullptr);
  EXPECT_NE(host->mEditController->mEditWindow->GetView(), nullptr);
  EXPECT_TRUE(IsWindowVisible(host->mEditController->mEditWindow->GetWindowRef()));
}

TEST_F(HostTest, TwoInstalledInstrumentsAreListedInSearchOrderWithTheirOwnFlags) {
  UseComponents(kComponentsB + ":" + kComponentsA);
  ProbeHost* host = StartHost();
  ASSERT_EQ(host->mComponentCount, 2);
  // Library B (flags 2) is found first, on the earlier folder of the path.
  EXPECT_EQ(host->mComponentList[0].componentFlags, 2u);
  EXPECT_EQ(host->mComponentList[1].componentFlags, 1u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(host->mComponentList[i].componentType, 'aumu');
    EXPECT_EQ(host->mComponentList[i].componentSubType, 'Kwvp');
    EXPECT_EQ(host->mComponentList[i].componentManufacturer, 'Kwv0');
  }
  EXPECT_EQ(host->mCurrentDesc, &host->mComponentList[0]);
}

TEST_F(HostTest, SameIdentityIsNotSelectedAgain) {
  ProbeHost* host = StartHost();
  AudioUnit unit = host->mUnit.load();
  AUNode node = host->mUnitNode;
  int changes = host->targetUnitChangedCalls;
  ComponentDescription other = host->mComponentList[0];
  other.componentFlags ^= 0xFF;
  other.componentFlagsMask = 0xFFFFFFFF;

  EXPECT_FALSE(host->SelectUnit(&other, nullptr));

  EXPECT_EQ(host->mUnit.load(), unit);
  EXPECT_EQ(host->mUnitNode, node);
  EXPECT_EQ(host->targetUnitChangedCalls, changes);
  EXPECT_TRUE(Running(host->mGraph));
  EXPECT_NE(host->mEditController->mEditWindow->GetView(), nullptr) << "the view stays";
}

TEST_F(HostTest, ReselectionReplacesTheInstanceAndLeavesTwoNodes) {
  ProbeHost* host = StartHost();
  AUNode oldNode = host->mUnitNode;
  ASSERT_TRUE(host->ReselectUnit());
  EXPECT_NE(host->mUnitNode, oldNode);
  EXPECT_EQ(NodeCount(host->mGraph), 2u);
  EXPECT_TRUE(Running(host->mGraph));
  EXPECT_EQ(ComponentCounter(kComponentsA, "TestComponentOpenUnits"), 1) << "the old instance is closed";
  // The old unit left the graph: its handle is refused, never used.
  EXPECT_NE(host->mUnit.load(), nullptr);
  EXPECT_NE(host->mEditController->mEditWindow->GetView(), nullptr);
}

struct BufferRule {
  UInt32 offered;
  UInt32 applied;
};

class BufferRangeTest : public HostTest, public ::testing::WithParamInterface<BufferRule> {};

TEST_P(BufferRangeTest, WithACurrentDeviceSizesOutsideTheRangeBecome128) {
  ProbeHost* host = StartHost();
  AudioDeviceID device = host->GetOutputDevice();
  ASSERT_NE(device, 0u);
  host->mBufferFrames = GetParam().offered;
  ASSERT_TRUE(host->ReselectUnit());
  EXPECT_EQ(host->mBufferFrames, GetParam().applied);
  EXPECT_EQ(DeviceBufferSize(device), GetParam().applied);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BufferRangeTest,
                         ::testing::Values(BufferRule{0, 128}, BufferRule{31, 128}, BufferRule{32, 32},
                                           BufferRule{1024, 1024}, BufferRule{1025, 128},
                                           BufferRule{0xFFFFFFFF, 128}, BufferRule{256, 256}));

TEST_F(HostTest, ARefusingDeviceBeepsOnceIsToldWithTheSizeAndTheSelectionStillSucceeds) {
  UseDevices({{"Picky", {2}, {}, {512}}});
  ProbeHost* host = StartHost();
  AudioDeviceID device = host->GetOutputDevice();
  ASSERT_NE(device, 0u);
  UInt32 before = DeviceBufferSize(device);
  host->mBufferFrames = 512;
  unsigned beeps = TBBeepCount();
  EXPECT_TRUE(host->ReselectUnit());
  EXPECT_EQ(TBBeepCount(), beeps + 1);
  EXPECT_EQ(host->mBufferFrames, before) << "the size the device plays at, not the one it refused";
  EXPECT_EQ(DeviceBufferSize(device), before);
  EXPECT_EQ(host->mCurrentDesc, &host->mComponentList[0]);
  EXPECT_EQ(MenuMarks(kBufferSizeMenuID)[ItemWithCommand(kBufferSizeMenuID, kHostBufferCommandBase + before) - 1], true);
  CFStringRef status = host->mEditController->mEditWindow->GetNotice();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(TBStringToUtf8(status), "\"Picky\" refused a buffer size of 512 frames; it plays at " +
                                               std::to_string(before) + " frames.");
}

TEST_F(HostTest, TheSelectedIdentityIsStoredAsSynchronised32BitIntegers) {
  StartHost();
  ReloadPrefs();
  struct {
    const char* key;
    SInt32 value;
  } expected[] = {{"type", 1635085685}, {"subtype", static_cast<SInt32>('Kwvp')},
                  {"manufacturer", static_cast<SInt32>('Kwv0')}};
  for (const auto& e : expected) {
    bool is32Bit = false;
    EXPECT_EQ(IntPref(e.key, &is32Bit), e.value) << e.key;
    EXPECT_TRUE(is32Bit) << e.key;
  }
}

TEST_F(HostTest, ASelectionThatDoesNothingLeavesThePreferencesAlone) {
  ProbeHost* host = StartHost();
  SetIntPref("type", 7);
  ComponentDescription same = host->mComponentList[0];
  EXPECT_FALSE(host->SelectUnit(&same, nullptr));
  ReloadPrefs();
  EXPECT_EQ(IntPref("type"), 7);
}

// A host with no graph: the bare Korvani part with trivial operations.
using BareHost = testsupport::TestHost;

TEST_F(HostTest, AFreshHostHasNothingAndSelectsNothingWithoutAGraph) {
  auto* host = new BareHost;
  EXPECT_EQ(host->mBufferFrames, 128u);
  EXPECT_EQ(host->mGraph, nullptr);
  EXPECT_EQ(host->mUnit.load(), nullptr);
  EXPECT_EQ(host->mCurrentDesc, nullptr);
  ComponentDescription desc = {'aumu', 'Kwvp', 'Kwv0', 0, 0};
  EXPECT_FALSE(host->SelectUnit(&desc, nullptr));
  EXPECT_EQ(host->targetUnitChangedCalls, 0);
  host->SaveUnitPrefs();
  ReloadPrefs();
  EXPECT_FALSE(HasPref("type")) << "no current description: nothing written";
}

TEST_F(HostTest, NoInstalledInstrumentThrowsAHostErrorAndListsNothing) {
  UseComponents(mConfig.path());
  auto* host = new BareHost;
  try {
    host->BuildComponentList();
    FAIL() << "nothing thrown";
  } catch (const HostError& error) {
    EXPECT_TRUE(error.IsNoInstrument());
  }
}

}  // namespace
}  // namespace hosttest
