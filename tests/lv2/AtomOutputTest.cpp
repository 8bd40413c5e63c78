// The plug-in's atom outputs on their way to a UI: what it writes in a cycle is kept (while a UI
// listens) in a ring the render fills without allocating or locking, taken on the main thread
// in order; a full ring drops events and counts them. Run with a test instrument that writes
// its MIDI input on its notify output: this program runs again with its bundle on the LV2 path.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "Lv2Fixture.h"
#include "Lv2Unit.h"
#include "support/AllocationCounter.h"
#include "support/TempDir.h"

namespace {

struct Event {
  uint32_t port;
  std::vector<uint8_t> midi;
  bool operator==(const Event&) const = default;
};

// The kept events' bodies, in order; each is a whole atom of one type (midi:MidiEvent, as the
// plug-in library's own URID map numbers it).
std::vector<Event> Take(lv2bridge::Lv2Unit& bridge) {
  static LV2_URID midiEvent = 0;
  std::vector<Event> events;
  uint32_t port = 0;
  std::vector<uint8_t> atom;
  while (bridge.exchange().TakeAtomOutput(&port, &atom)) {
    const auto* header = reinterpret_cast<const LV2_Atom*>(atom.data());
    EXPECT_EQ(atom.size(), sizeof(LV2_Atom) + header->size);
    if (!midiEvent) midiEvent = header->type;
    EXPECT_EQ(header->type, midiEvent);
    events.push_back({port, std::vector<uint8_t>(atom.begin() + sizeof(LV2_Atom), atom.end())});
  }
  return events;
}

using testsupport::AllocationCounter;

void Inner() {
  AllocationCounter::WatchNoThread();
  lv2test::Unit unit(lv2test::FindInstrument("Korvani Echo"));
  ASSERT_TRUE(unit) << "the test instrument is not listed";
  lv2bridge::Lv2Unit* bridge = nullptr;
  UInt32 size = sizeof bridge;
  ASSERT_EQ(
      AudioUnitGetProperty(unit.get(), lv2bridge::kLv2Property_UnitObject, kAudioUnitScope_Global, 0, &bridge, &size),
      noErr);

  unit.PlayNote(60, 100, 100, 512);
  EXPECT_TRUE(Take(*bridge).empty()) << "no one listened";

  bridge->exchange().ListenToAtomOutputs(true);
  unit.PlayNote(62, 90, 300, 512);  // on in the first cycle, off in the second
  const std::vector<Event> expected = {{1, {0x90, 62, 90}}, {1, {0x80, 62, 0}}};
  EXPECT_EQ(Take(*bridge), expected);
  EXPECT_EQ(bridge->exchange().droppedAtomOutputs(), 0u);

  // Not taken, the ring fills: the render goes on, drops what does not fit and counts it; what
  // was kept comes out whole and in order.
  int notes = 0;
  for (; notes < 20000 && bridge->exchange().droppedAtomOutputs() == 0; ++notes) unit.PlayNote(64, 80, 10, 256);
  EXPECT_GT(bridge->exchange().droppedAtomOutputs(), 0u);
  const std::vector<Event> kept = Take(*bridge);
  ASSERT_GT(kept.size(), 1000u);
  for (size_t i = 0; i < kept.size(); ++i)
    ASSERT_EQ(kept[i],
              (Event{1, {static_cast<uint8_t>(i % 2 ? 0x80 : 0x90), 64, static_cast<uint8_t>(i % 2 ? 0 : 80)}}))
        << i;
  unit.PlayNote(65, 70, 10, 256);
  EXPECT_EQ(Take(*bridge).size(), 2u) << "room again once taken";

  // Keeping and dropping allocate nothing on the rendering thread.
  AllocationCounter::Reset();
  AllocationCounter::WatchThisThread();
  for (int cycle = 0; cycle < 3000; ++cycle) {
    MusicDeviceMIDIEvent(unit.get(), 0x90, 60, 100, 0);
    MusicDeviceMIDIEvent(unit.get(), 0x80, 60, 0, 10);
    EXPECT_EQ(unit.RenderBlock(), noErr);
  }
  AllocationCounter::WatchThisThread(false);
  EXPECT_EQ(AllocationCounter::Count(), 0);
  EXPECT_GT(bridge->exchange().droppedAtomOutputs(), 0u);

  bridge->exchange().ListenToAtomOutputs(false);
  EXPECT_TRUE(Take(*bridge).empty()) << "what was left goes when the UI stops listening";
  unit.PlayNote(66, 70, 10, 256);
  EXPECT_TRUE(Take(*bridge).empty());
}

TEST(AtomOutputTest, TheAtomOutputsAreKeptInOrderForAListeningInterfaceAndDroppedWhenFull) {
  if (std::getenv("KORVANI_LV2_ECHO_INNER")) {
    Inner();
    return;
  }
  testsupport::TempDir dir;
  lv2test::WriteEchoBundle(dir.path(), "");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("KORVANI_LV2_ECHO_INNER", "1", 1);
    setenv("LV2_PATH", ("/usr/lib/lv2:" + dir.path()).c_str(), 1);
    execl("/proc/self/exe", "test_lv2", "--gtest_filter=AtomOutputTest.*", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the run with the test instrument failed (output above)";
}

}  // namespace
