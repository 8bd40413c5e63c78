// Finding the instrument and putting it into the graph.
#include "HostFixture.h"
#include "support/Utf8.h"
#include "support/TestHost.h"
#include "host/HostError.h"

namespace hosttest {
namespace {

// Brings instruments from the component list into the host's audio graph and checks all that has
// to follow: the unit and its node, the running graph, the editor's view, the device's buffer size
// and the stored preferences. Components and devices are set up before the host starts, because it
// picks its instrument while starting. A graph with an instrument in it has two nodes, so a higher
// count would mean that an old one was left behind. The last two tests use a bare host without a
// graph.
UInt32 NodeCount(AUGraph graph) {
  UInt32 count = 0;
  AUGraphGetNodeCount(graph, &count);
  return count;
}

// Preset to false, so a graph that cannot be asked counts as not running.
bool Running(AUGraph graph) {
  Boolean running = false;
  AUGraphIsRunning(graph, &running);
  return running != 0;
}

TEST_F(HostTest, SetUpSelectsTheFirstInstrumentAndShowsItsView) {
  ProbeHost* host = StartHost();
  // Stops the test here if the list is empty, since the next line dereferences its first entry.
  ASSERT_GE(host->Instrument().List().Count(), 1);
  EXPECT_TRUE(IsKorvaniSynthesizer(*host->Instrument().First())) << "Korvani's synthesizer is listed first";
  // This compares pointers: the current instrument is the list's own entry, not an equal copy.
  EXPECT_EQ(host->Instrument().Current(), host->Instrument().First());
  EXPECT_NE(host->Instrument().Unit(), nullptr);
  EXPECT_NE(host->Instrument().UnitNode(), 0);
  EXPECT_EQ(NodeCount(host->Instrument().Graph()), 2u);
  EXPECT_TRUE(Running(host->Instrument().Graph()));
  ASSERT_NE(host->Editor(), nullptr);
  EXPECT_NE(host->Editor()->mEditWindow->GetView(), nullptr);
  EXPECT_TRUE(IsWindowVisible(host->Editor()->mEditWindow->GetWindowRef()));
}

TEST_F(HostTest, TwoLibrariesOfOneInstrumentAreListedOnceAsTheOneFoundFirst) {
  // The order of the folders decides which library is kept. Both describe the instrument by the
  // same three codes, so the flags checked below show which one it was.
  UseComponents(kComponentsB + ":" + kComponentsA);
  ProbeHost* host = StartHost();
  SInt32 ownEntries = 0;
  for (SInt32 i = 0; i < host->Instrument().List().Count(); ++i)
    ownEntries += IsKorvaniSynthesizer(*host->Instrument().List().Entry(i)) ? 1 : 0;
  ASSERT_EQ(ownEntries, 1);
  // Library B (flags 2) is found first, on the earlier folder of the path; its own description is kept.
  const ComponentDescription& first = *host->Instrument().First();
  EXPECT_EQ(first.componentFlags, 2u);
  EXPECT_EQ(first.componentType, 'aumu');
  EXPECT_EQ(first.componentSubType, 'Kwvp');
  EXPECT_EQ(first.componentManufacturer, 'Kwv0');
  EXPECT_EQ(host->Instrument().Current(), host->Instrument().First());
}

TEST_F(HostTest, SameIdentityIsNotSelectedAgain) {
  ProbeHost* host = StartHost();
  AudioUnit unit = host->Instrument().Unit();
  AUNode node = host->Instrument().UnitNode();
  int changes = host->targetUnitChangedCalls;
  ComponentDescription other = (*host->Instrument().List().Entry(0));
  // Flips the low eight flag bits and fills the mask, so the description differs in everything but
  // type, subtype and manufacturer. Those three alone make the identity.
  other.componentFlags ^= 0xFF;
  other.componentFlagsMask = 0xFFFFFFFF;

  // False means that nothing was done; the checks below compare the handles and the call count
  // taken before.
  EXPECT_FALSE(host->SelectUnit(&other, nullptr));

  EXPECT_EQ(host->Instrument().Unit(), unit);
  EXPECT_EQ(host->Instrument().UnitNode(), node);
  EXPECT_EQ(host->targetUnitChangedCalls, changes);
  EXPECT_TRUE(Running(host->Instrument().Graph()));
  EXPECT_NE(host->Editor()->mEditWindow->GetView(), nullptr) << "the view stays";
}

TEST_F(HostTest, ReselectionReplacesTheInstanceAndLeavesTwoNodes) {
  ProbeHost* host = StartHost();
  AUNode oldNode = host->Instrument().UnitNode();
  // Puts in the current instrument anew, which SelectUnit refuses for the same identity.
  ASSERT_TRUE(host->ReselectUnit());
  EXPECT_NE(host->Instrument().UnitNode(), oldNode);
  EXPECT_EQ(NodeCount(host->Instrument().Graph()), 2u);
  EXPECT_TRUE(Running(host->Instrument().Graph()));
  EXPECT_EQ(ComponentCounter(kComponentsA, "TestComponentOpenUnits"), 1) << "the old instance is closed";
  // The old unit left the graph: its handle is refused, never used.
  EXPECT_NE(host->Instrument().Unit(), nullptr);
  EXPECT_NE(host->Editor()->mEditWindow->GetView(), nullptr);
}

// A buffer size asked for, and the one that host and device must both end up with.
struct BufferRule {
  UInt32 offered;
  UInt32 applied;
};

class BufferRangeTest : public HostTest, public ::testing::WithParamInterface<BufferRule> {};

TEST_P(BufferRangeTest, WithACurrentDeviceSizesOutsideTheRangeBecome128) {
  ProbeHost* host = StartHost();
  AudioDeviceID device = host->Output().GetOutputDevice();
  ASSERT_NE(device, 0u);
  // The size is set first and the instrument selected again after it; the result is checked only
  // when both are done.
  host->Output().SetBufferFrames(GetParam().offered);
  ASSERT_TRUE(host->ReselectUnit());
  EXPECT_EQ(host->Output().BufferFrames(), GetParam().applied);
  // The device is asked as well, since the host's own number could differ from what is really in
  // use.
  EXPECT_EQ(DeviceBufferSize(device), GetParam().applied);
}

// Both ends of the range belong to it: 32 and 1024 are kept, 31 and 1025 become 128. The largest
// UInt32 counts as too large, not as -1.
INSTANTIATE_TEST_SUITE_P(Sizes, BufferRangeTest,
                         ::testing::Values(BufferRule{0, 128}, BufferRule{31, 128}, BufferRule{32, 32},
                                           BufferRule{1024, 1024}, BufferRule{1025, 128}, BufferRule{0xFFFFFFFF, 128},
                                           BufferRule{256, 256}));

TEST_F(HostTest, ARefusingDeviceBeepsOnceIsToldWithTheSizeAndTheSelectionStillSucceeds) {
  // 512 lies within the host's range of 32 to 1024, so the refusal comes from the device and not
  // from the fallback to 128.
  UseDevices({{"Picky", {2}, {}, {512}}});
  ProbeHost* host = StartHost();
  AudioDeviceID device = host->Output().GetOutputDevice();
  ASSERT_NE(device, 0u);
  // Read before the new size is asked for, because the device has to stay at this one.
  UInt32 before = DeviceBufferSize(device);
  host->Output().SetBufferFrames(512);
  unsigned beeps = TBBeepCount();
  EXPECT_TRUE(host->ReselectUnit());
  EXPECT_EQ(TBBeepCount(), beeps + 1);
  EXPECT_EQ(host->Output().BufferFrames(), before) << "the size the device plays at, not the one it refused";
  EXPECT_EQ(DeviceBufferSize(device), before);
  EXPECT_EQ(host->Instrument().Current(), host->Instrument().First());
  // Menu items count from 1 and the vector of marks from 0, hence the -1. The command is the base
  // plus the size in frames, so the size really in use is the one marked.
  EXPECT_EQ(MenuMarks(kBufferSizeMenuID)[ItemWithCommand(kBufferSizeMenuID, kHostBufferCommandBase + before) - 1],
            true);
  CFStringRef status = host->Editor()->mEditWindow->GetNotice();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(TBStringToUtf8(status),
            "\"Picky\" refused a buffer size of 512 frames; it plays at " + std::to_string(before) + " frames.");
}

TEST_F(HostTest, TheSelectedIdentityIsStoredAsSynchronised32BitIntegers) {
  StartHost();
  // Reads the preferences afresh, so that the test sees what was stored.
  ReloadPrefs();
  struct {
    const char* key;
    SInt32 value;
  } expected[] = {
      {"type", 1635085685}, {"subtype", static_cast<SInt32>('Kwvp')}, {"manufacturer", static_cast<SInt32>('Kwv0')}};
  for (const auto& e : expected) {
    bool is32Bit = false;
    EXPECT_EQ(IntPref(e.key, &is32Bit), e.value) << e.key;
    EXPECT_TRUE(is32Bit) << e.key;
  }
}

TEST_F(HostTest, ASelectionThatDoesNothingLeavesThePreferencesAlone) {
  ProbeHost* host = StartHost();
  // A value that no selection would write: if the call below saved the identity, 'aumu' would
  // replace it.
  SetIntPref("type", 7);
  ComponentDescription same = (*host->Instrument().List().Entry(0));
  EXPECT_FALSE(host->SelectUnit(&same, nullptr));
  ReloadPrefs();
  EXPECT_EQ(IntPref("type"), 7);
}

// A host with no graph: the bare Korvani part with trivial operations.
using BareHost = testsupport::TestHost;

TEST_F(HostTest, AFreshHostHasNothingAndSelectsNothingWithoutAGraph) {
  // Not deleted, because the host's destructor ends the process.
  auto* host = new BareHost;
  EXPECT_EQ(host->Output().BufferFrames(), 128u);
  EXPECT_EQ(host->Instrument().Graph(), nullptr);
  EXPECT_EQ(host->Instrument().Unit(), nullptr);
  EXPECT_EQ(host->Instrument().Current(), nullptr);
  ComponentDescription desc = {'aumu', 'Kwvp', 'Kwv0', 0, 0};
  // The description is a usable one; the missing graph is what makes the selection fail.
  EXPECT_FALSE(host->SelectUnit(&desc, nullptr));
  EXPECT_EQ(host->targetUnitChangedCalls, 0);
  host->Instrument().SaveUnitPrefs();
  ReloadPrefs();
  EXPECT_FALSE(HasPref("type")) << "no current description: nothing written";
}

TEST_F(HostTest, NoInstalledInstrumentThrowsAHostErrorAndListsNothing) {
  // Points the component search at the test's configuration folder, where no instrument is
  // installed.
  UseComponents(mConfig.path());
  auto* host = new BareHost;
  try {
    host->Instrument().BuildList({kAudioUnitType_MusicDevice});
    // FAIL records the failure and returns without throwing, so the handler below cannot swallow
    // it.
    FAIL() << "nothing thrown";
  } catch (const HostError& error) {
    EXPECT_TRUE(error.IsNoInstrument());
  }
}

}  // namespace
}  // namespace hosttest
