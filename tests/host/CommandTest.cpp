// The host's command table and what each command leaves behind.
#include "HostFixture.h"
#include "support/TestInstrument.h"

namespace hosttest {
namespace {

// A command id with its expected effect. The frames value is read when changes is true; the rows
// that must change nothing carry 0.
struct BufferCommand {
  UInt32 id;
  bool changes;
  UInt32 frames;
};

class BufferCommandTest : public HostTest, public ::testing::WithParamInterface<BufferCommand> {};

// The size is the id less 1000: 1032 gives 32 frames, 1256 gives 256 and 2024 gives 1024. The ids
// 1031 and 2025 lie just outside both ends and must leave size, instrument and preference as they
// were.
TEST_P(BufferCommandTest, OnlyIdsFor32To1024FramesChangeTheSize) {
  const BufferCommand& command = GetParam();
  ProbeHost* host = StartHost();
  AUNode node = host->Instrument().UnitNode();
  UInt32 frames = host->Output().BufferFrames();

  EXPECT_FALSE(host->HandleCommand(command.id)) << "reported not handled either way";

  if (command.changes) {
    EXPECT_EQ(host->Output().BufferFrames(), command.frames);
    EXPECT_NE(host->Instrument().UnitNode(), node) << "a new instance";
    EXPECT_EQ(DeviceBufferSize(host->Output().GetOutputDevice()), command.frames);
    EXPECT_EQ(IntPref("audioBSize"), static_cast<SInt32>(command.frames));
    // Reloading reads the preferences from disk again, so a value that was set without being
    // synchronised is gone afterwards. The check above therefore has to come before this call.
    ReloadPrefs();
    EXPECT_FALSE(HasPref("audioBSize")) << "written, not synchronised";
  } else {
    EXPECT_EQ(host->Output().BufferFrames(), frames);
    EXPECT_EQ(host->Instrument().UnitNode(), node);
    EXPECT_FALSE(HasPref("audioBSize"));
  }
}

INSTANTIATE_TEST_SUITE_P(Ids, BufferCommandTest,
                         ::testing::Values(BufferCommand{1031, false, 0}, BufferCommand{1032, true, 32},
                                           BufferCommand{1256, true, 256}, BufferCommand{2024, true, 1024},
                                           BufferCommand{2025, false, 0}, BufferCommand{999, false, 0}));

TEST_F(HostTest, DeviceCommandsWithThreeDevices) {
  UseDevices({{"First", {2}, {}, {}}, {"Second", {2}, {}, {}}, {"Third", {2}, {}, {}}});
  ProbeHost* host = StartHost();
  ASSERT_EQ(host->Output().DeviceListCount(), 3u);
  const char* names[] = {"First", "Second", "Third"};
  for (UInt32 i = 0; i < 3; ++i) {
    // Device commands count up from 100 in the order of the host's device list, so 102 picks the
    // third entry and 103, tried after the loop, is one past the end.
    EXPECT_TRUE(host->HandleCommand(100 + i));
    EXPECT_EQ(host->Output().GetOutputDevice(), host->Output().DeviceListEntry(i));
    std::vector<bool> marks(3, false);
    marks[i] = true;
    EXPECT_EQ(MenuMarks(kOutputDeviceMenuID), marks);
    // The reload drops whatever is held in memory alone, so finding the name afterwards shows that
    // it reached the disk.
    ReloadPrefs();
    EXPECT_EQ(StringPref("name"), names[i]) << "written and synchronised";
  }
  AudioDeviceID current = host->Output().GetOutputDevice();
  EXPECT_FALSE(host->HandleCommand(103));
  EXPECT_EQ(host->Output().GetOutputDevice(), current);
}

TEST_F(HostTest, ChoosingADeviceDoesNotApplyTheBufferSizeUntilTheNextSelection) {
  UseDevices({{"First", {2}, {}, {}}, {"Second", {2}, {}, {}}});
  ProbeHost* host = StartHost();
  // This sets 256 frames while the second device is not yet in use. That device keeps its own 512
  // when it is chosen, and takes the 256 when the unit is selected again.
  ASSERT_FALSE(host->HandleCommand(1256));
  AudioDeviceID second = DeviceNamed("Second");
  UInt32 before = DeviceBufferSize(second);
  ASSERT_TRUE(host->HandleCommand(101));
  EXPECT_EQ(DeviceBufferSize(second), before);
  // Were the device already at 256, the last expectation would hold without the reselection doing
  // anything.
  ASSERT_EQ(before, 512u) << "a test device starts with 512 frames";
  ASSERT_TRUE(host->ReselectUnit());
  EXPECT_EQ(DeviceBufferSize(second), 256u);
}

TEST_F(HostTest, SourceCommandsFollowTheSourcesPresentAtTheTime) {
  // The sources are created before the host starts, so that the menu built at the start lists
  // them.
  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", nullptr, 0);
  MIDIEndpointRef pads = TBMIDISourceCreate("Pads", nullptr, 0);
  ASSERT_NE(keys, 0u);
  ASSERT_NE(pads, 0u);
  ProbeHost* host = StartHost();
  EXPECT_EQ(MenuTitles(kMIDISourceMenuID), (std::vector<std::string>{"Keys", "Pads", "", "All MIDI Sources"}));
  // With all sources connected, both source items and the "All MIDI Sources" item are marked; the
  // false between them belongs to the separator with the empty title. Choosing one source then
  // leaves a single mark.
  EXPECT_EQ(MenuMarks(kMIDISourceMenuID), (std::vector<bool>{true, true, false, true}));

  EXPECT_TRUE(host->HandleCommand(201));
  EXPECT_EQ(host->MIDIInput().Source(), 1);
  EXPECT_EQ(MenuMarks(kMIDISourceMenuID), (std::vector<bool>{false, true, false, false}));
  ReloadPrefs();
  EXPECT_EQ(StringPref("midiname"), "Pads");

  EXPECT_TRUE(host->HandleCommand(200));
  EXPECT_EQ(host->MIDIInput().Source(), 0);
  EXPECT_FALSE(host->HandleCommand(202));

  // Source commands are 200 plus an index into the sources present now. With Keys gone, 201 points
  // past the end and 200, which meant Keys a moment ago, means Pads.
  ASSERT_EQ(TBMIDISourceRemove(keys), noErr);
  EXPECT_FALSE(host->HandleCommand(201)) << "only one source is left";
  EXPECT_TRUE(host->HandleCommand(200)) << "index 0 is now Pads";
  ReloadPrefs();
  EXPECT_EQ(StringPref("midiname"), "Pads");
}

TEST_F(HostTest, OnlyTheConnectedSourceReachesTheInstrument) {
  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", nullptr, 0);
  MIDIEndpointRef pads = TBMIDISourceCreate("Pads", nullptr, 0);
  ProbeHost* host = StartHost();
  ASSERT_TRUE(host->HandleCommand(201));
  // The counter belongs to the loaded library and not to this host, so the test compares against
  // its value beforehand.
  int before = ComponentCounter(kComponentsA, "TestComponentMIDIEvents");
  const Byte note[] = {0x90, 69, 100};
  TBMIDISend(keys, 0, note, sizeof(note));
  TBMIDISend(pads, 0, note, sizeof(note));
  // Messages are delivered on another thread. Rendering before they have arrived could leave the
  // count unchanged and fail the test for no good reason.
  TBMIDIWaitUntilDelivered();
  RenderCycle(host);  // the instrument takes its messages at its next render
  // Two notes were sent and the count rises by one: the note from Keys is dropped, because command
  // 201 connected Pads alone.
  EXPECT_EQ(ComponentCounter(kComponentsA, "TestComponentMIDIEvents"), before + 1);
}

TEST_F(HostTest, QuitTakesTheInstrumentOutAndIsReportedNotHandled) {
  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", nullptr, 0);
  ProbeHost* host = StartHost();
  // Starting the host may already have made such calls, so the two quits are measured from here.
  int willChange = host->targetUnitWillChangeCalls;

  EXPECT_FALSE(host->HandleCommand(kHICommandQuit));
  EXPECT_EQ(host->Instrument().UnitNode(), 0);
  EXPECT_EQ(host->Instrument().Unit(), nullptr) << "the MIDI input no longer reaches the instrument";
  UInt32 nodes = 0;
  AUGraphGetNodeCount(host->Instrument().Graph(), &nodes);
  // The node that is left is the output node; the instrument's node has been removed.
  EXPECT_EQ(nodes, 1u);
  EXPECT_EQ(host->targetUnitWillChangeCalls, willChange + 1);
  EXPECT_EQ(host->Editor()->mEditWindow->GetView(), nullptr);
  // ComponentCounter gives -1 when the library is not loaded, so 0 here means that it is loaded
  // and has no open units.
  EXPECT_EQ(ComponentCounter(kComponentsA, "TestComponentOpenUnits"), 0);

  // A second quit finds no node: it stops the graph, tells the host and removes nothing.
  EXPECT_FALSE(host->HandleCommand(kHICommandQuit));
  EXPECT_EQ(host->targetUnitWillChangeCalls, willChange + 2);
  AUGraphGetNodeCount(host->Instrument().Graph(), &nodes);
  EXPECT_EQ(nodes, 1u);

  // A note sent after quitting, followed by a render, has to pass through without an instrument to
  // receive it. There is no expectation here: the test passes if both calls return.
  const Byte note[] = {0x90, 69, 100};
  TBMIDISend(keys, 0, note, sizeof(note));
  TBMIDIWaitUntilDelivered();
  RenderCycle(host);
}

TEST_F(HostTest, AfterTheUserClosedTheEditorBufferChangesAndQuitStillWork) {
  ProbeHost* host = StartHost();
  ASSERT_NE(host->Editor(), nullptr);
  ASSERT_EQ(TBClickCloseBox(host->Editor()->mEditWindow->GetWindowRef()), noErr);
  // The host learns of the closed window through events, so they have to run before the editor
  // pointer is checked.
  TBProcessEvents(20);
  EXPECT_EQ(host->Editor(), nullptr) << "the host learnt of the disposal";

  AUNode node = host->Instrument().UnitNode();
  EXPECT_FALSE(host->HandleCommand(1256));
  EXPECT_NE(host->Instrument().UnitNode(), node);
  EXPECT_EQ(host->Output().BufferFrames(), 256u);
  EXPECT_FALSE(host->HandleCommand(kHICommandQuit));
  EXPECT_EQ(host->Instrument().UnitNode(), 0);
}

// A new buffer size replaces the instrument with a new instance of itself; the sound the user
// made must come across, for the new unit and for the editor showing it.
TEST_F(HostTest, ABufferSizeChangeKeepsTheInstrumentsState) {
  ProbeHost* host = StartHost();
  AudioUnit before = host->Instrument().Unit();
  // 0.25 is held exactly in a float, and it is read back from the new unit, not from this one.
  ASSERT_EQ(AudioUnitSetParameter(before, testsupport::kTestInstrumentGain, kAudioUnitScope_Global, 0, 0.25f, 0),
            noErr);
  EXPECT_FALSE(host->HandleCommand(1256));
  AudioUnit after = host->Instrument().Unit();
  ASSERT_NE(after, nullptr);
  EXPECT_NE(host->Instrument().UnitNode(), 0);
  // Starting from -1 keeps a read that wrote nothing from passing for the expected gain.
  AudioUnitParameterValue gain = -1;
  ASSERT_EQ(AudioUnitGetParameter(after, testsupport::kTestInstrumentGain, kAudioUnitScope_Global, 0, &gain), noErr);
  EXPECT_FLOAT_EQ(gain, 0.25f);
}

TEST_F(HostTest, UnknownCommandsAreNotHandled) {
  ProbeHost* host = StartHost();
  // These sit around the ranges in use: 99 is just below the first device command, 150 is far past
  // the single device the fixture declares, and 999 is below the buffer commands.
  for (UInt32 id : {0u, 99u, 150u, 999u, 5000u, static_cast<UInt32>('abcd')})
    EXPECT_FALSE(host->HandleCommand(id)) << id;
}

}  // namespace
}  // namespace hosttest
