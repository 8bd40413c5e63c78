// Notes stream in on the MIDI delivery thread while the main thread replaces the instrument
// again and again and finally removes it. Run under ThreadSanitizer (tsan preset) this proves
// the hand-over of the unit handle; in every build it proves stale handles are refused safely.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/HostMenus.h"
#include "support/InstrumentProbe.h"
#include "support/TempDir.h"
#include "support/TestHost.h"
#include "toolbox/Components.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingMIDI.h"

namespace {

using testsupport::TestHost;
using testsupport::testinstrument::OpenInstances;

AudioUnit OpenInstrument() {
  ComponentDescription description = testsupport::kTestInstrument;
  Component component = FindNextComponent(nullptr, &description);
  AudioUnit unit = nullptr;
  if (component) OpenAComponent(component, &unit);
  return unit;
}

TEST(HostMIDIHandoverTest, NotesWhileTheInstrumentIsReplacedAndRemoved) {
  testsupport::TempDir config;
  testsupport::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().c_str());
  testsupport::ScopedEnv onlyVirtual("KORVANI_MIDI_BACKENDS", "virtual");
  TBMIDIReset();
  testsupport::RegisterTestInstrument();
  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", nullptr, 0);
  auto* host = new TestHost();  // never deleted: its destructor ends the process
  host->SetUpMenus();
  host->MIDIInput().SetUpMIDI();
  ASSERT_EQ(host->Connected(), std::set<MIDIEndpointRef>{keys});

  AudioUnit first = OpenInstrument();
  ASSERT_NE(first, nullptr);
  host->Instrument().HandOver(first);

  std::atomic<bool> stop{false};
  std::thread player([&] {
    const Byte notes[] = {0x90, 60, 100, 0x80, 60, 0, 0xB0, 1, 64, 0xC0, 3};
    while (!stop.load()) TBMIDISend(keys, 0, notes, sizeof notes);
  });

  for (int i = 0; i < 300; ++i) {
    // The order the host keeps: clear the handle, let the old unit go, then publish the new one.
    AudioUnit old = host->Instrument().HandOver(nullptr);
    CloseComponent(old);
    AudioUnit next = OpenInstrument();
    ASSERT_NE(next, nullptr);
    host->Instrument().HandOver(next);
    // A handle that has gone is refused, never used.
    EXPECT_NE(MusicDeviceMIDIEvent(old, 0x90, 60, 100, 0), noErr);
  }
  AudioUnit last = host->Instrument().HandOver(nullptr);
  CloseComponent(last);
  TBMIDIWaitUntilDelivered();
  stop.store(true);
  player.join();
  TBMIDIWaitUntilDelivered();
  EXPECT_EQ(OpenInstances(), 0);
}

}  // namespace
