// The read callback allocates nothing: every operator new on the thread that delivers MIDI is
// counted while notes stream through the host's callback into an instrument.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "backends/Backends.h"
#include "support/AllocationCounter.h"
#include "support/InstrumentProbe.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "support/TestHost.h"
#include "support/WaitFor.h"
#include "toolbox/Components.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingMIDI.h"

namespace {

using testsupport::AllocationCounter;
using testsupport::TestHost;

// A second port on the same sources: its read proc runs on the thread that delivers, which
// from then on is watched.
std::atomic<int> gWatchCalls{0};
void Watch(const MIDIPacketList*, void*, void*) {
  AllocationCounter::WatchThisThread();
  gWatchCalls.fetch_add(1);
}

AudioUnit OpenInstrument() {
  testsupport::RegisterTestInstrument();
  ComponentDescription description = testsupport::kTestInstrument;
  AudioUnit unit = nullptr;
  OpenAComponent(FindNextComponent(nullptr, &description), &unit);
  return unit;
}

MIDIPortRef WatchPort(MIDIEndpointRef source) {
  MIDIClientRef client = 0;
  MIDIPortRef port = 0;
  MIDIClientCreate(CFSTR("Watcher"), nullptr, nullptr, &client);
  MIDIInputPortCreate(client, CFSTR("Watch"), &Watch, nullptr, &port);
  MIDIPortConnectSource(port, source, nullptr);
  return port;
}

TEST(HostMIDINoAllocationTest, VirtualDeliveryThread) {
  AllocationCounter::WatchNoThread();
  testsupport::TempDir config;
  testsupport::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().c_str());
  testsupport::ScopedEnv onlyVirtual("KORVANI_MIDI_BACKENDS", "virtual");
  TBMIDIReset();
  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", nullptr, 0);
  auto* host = new TestHost();  // never deleted: its destructor ends the process
  host->SetUpMenus();
  host->MIDIInput().SetUpMIDI();
  AudioUnit unit = OpenInstrument();
  ASSERT_NE(unit, nullptr);
  host->Instrument().HandOver(unit);
  WatchPort(keys);

  const Byte notes[] = {0x90, 60, 100, 0xB0, 1, 64, 0xE0, 0, 64, 0xC0, 3, 0x80, 60, 0};
  TBMIDISend(keys, 0, notes, sizeof notes);
  TBMIDIWaitUntilDelivered();
  ASSERT_GT(gWatchCalls.load(), 0);
  AllocationCounter::Reset();
  for (int i = 0; i < 2000; ++i) TBMIDISend(keys, 0, notes, sizeof notes);
  TBMIDIWaitUntilDelivered();
  EXPECT_EQ(AllocationCounter::Count(), 0);
  host->Instrument().HandOver(nullptr);
  TBMIDIReset();
  CloseComponent(unit);
}

TEST(HostMIDINoAllocationTest, JackProcessThread) {
  AllocationCounter::WatchNoThread();
  if (!testsupport::JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
  std::unique_ptr<testsupport::JackServer> server = testsupport::JackServer::Start(48000, 64);
  ASSERT_TRUE(server);
  testsupport::TempDir config;
  testsupport::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().c_str());
  testsupport::ScopedEnv jackOnly("KORVANI_MIDI_BACKENDS", "jack");
  TBMIDIReset();
  // Dense traffic: a note every 480 frames.
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "dense", "960", "0", "60", "240", "480", "64", "240"}, "dense:out"),
            0);
  testsupport::WaitFor([] { return MIDIGetNumberOfSources() != 0; });
  ASSERT_EQ(MIDIGetNumberOfSources(), 1u);
  auto* host = new TestHost();
  host->SetUpMenus();
  host->MIDIInput().SetUpMIDI();
  AudioUnit unit = OpenInstrument();
  ASSERT_NE(unit, nullptr);
  host->Instrument().HandOver(unit);
  WatchPort(MIDIGetSource(0));
  testsupport::WaitFor([] { return gWatchCalls.load() >= 5; }, 5);
  ASSERT_GE(gWatchCalls.load(), 5);
  AllocationCounter::Reset();
  const int before = gWatchCalls.load();
  // At least fifty deliveries, however slowly a loaded machine runs the server's cycles.
  testsupport::WaitFor([&] { return gWatchCalls.load() > before + 50; }, 30);
  EXPECT_GT(gWatchCalls.load(), before + 50);
  EXPECT_EQ(AllocationCounter::Count(), 0);
  host->Instrument().HandOver(nullptr);
  TBMIDIReset();
  tb::backends::ProcessJack()->Shutdown();
  CloseComponent(unit);
}

}  // namespace
