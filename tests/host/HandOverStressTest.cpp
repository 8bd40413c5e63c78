// Notes stream in on the MIDI delivery thread while the main thread replaces the instrument
// again and again and finally removes it. Run under ThreadSanitizer (tsan preset) this proves
// the hand-over of the unit handle; in every build it proves stale handles are refused safely.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestHost.h"
#include "host/HostMenus.h"
#include "support/TempDir.h"
#include "toolbox/Components.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingMIDI.h"

namespace {

using hostmiditest::TestHost;

std::atomic<int> gOpen{0};

void* Open(ComponentInstance) {
  ++gOpen;
  return new int(0);
}
void Close(void* self) {
  --gOpen;
  delete static_cast<int*>(self);
}
OSStatus Nothing(void*) { return noErr; }
OSStatus Event(void*, UInt32, UInt32, UInt32, UInt32) { return noErr; }

const KvAudioUnitInterface kInterface = {sizeof(KvAudioUnitInterface), Nothing, Nothing, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, Event};
const KvComponentEntry kEntries[] = {
    {'aumu', 'tstr', 'Kwv0', 0, "Korvani tests: stress instrument", kKvAudioUnitInterface, &kInterface, Open, Close}};
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};

AudioUnit OpenInstrument() {
  ComponentDescription description = {'aumu', 'tstr', 'Kwv0', 0, 0};
  Component component = FindNextComponent(nullptr, &description);
  AudioUnit unit = nullptr;
  if (component) OpenAComponent(component, &unit);
  return unit;
}

TEST(HostMIDIHandover, NotesWhileTheInstrumentIsReplacedAndRemoved) {
  testsupport::TempDir config;
  testsupport::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().c_str());
  testsupport::ScopedEnv onlyVirtual("KORVANI_MIDI_BACKENDS", "virtual");
  TBMIDIReset();
  TBRegisterComponentList(&kList);
  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", nullptr, 0);
  auto* host = new TestHost();  // never deleted: its destructor ends the process
  host->SetUpMenus();
  host->SetUpMIDI();
  ASSERT_EQ(host->Connected(), std::set<MIDIEndpointRef>{keys});

  AudioUnit first = OpenInstrument();
  ASSERT_NE(first, nullptr);
  host->unit().store(first, std::memory_order_release);

  std::atomic<bool> stop{false};
  std::thread player([&] {
    const Byte notes[] = {0x90, 60, 100, 0x80, 60, 0, 0xB0, 1, 64, 0xC0, 3};
    while (!stop.load()) TBMIDISend(keys, 0, notes, sizeof notes);
  });

  for (int i = 0; i < 300; ++i) {
    // The order the host keeps: clear the handle, let the old unit go, then publish the new one.
    AudioUnit old = host->unit().exchange(nullptr, std::memory_order_acq_rel);
    CloseComponent(old);
    AudioUnit next = OpenInstrument();
    ASSERT_NE(next, nullptr);
    host->unit().store(next, std::memory_order_release);
    // A handle that has gone is refused, never used.
    EXPECT_NE(MusicDeviceMIDIEvent(old, 0x90, 60, 100, 0), noErr);
  }
  AudioUnit last = host->unit().exchange(nullptr, std::memory_order_acq_rel);
  CloseComponent(last);
  TBMIDIWaitUntilDelivered();
  stop.store(true);
  player.join();
  TBMIDIWaitUntilDelivered();
  EXPECT_EQ(gOpen.load(), 0);
}

}  // namespace
