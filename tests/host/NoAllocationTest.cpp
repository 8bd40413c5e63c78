// The read callback allocates nothing: every operator new on the thread that delivers MIDI is
// counted while notes stream through the host's callback into an instrument.
#include <gtest/gtest.h>

// The replaced operators below pair malloc with free; GCC mistakes the pairing for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

#include "TestHost.h"
#include "jack/JackSession.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "toolbox/Components.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingMIDI.h"

namespace {

std::atomic<std::thread::id> gWatched{};
std::atomic<long> gAllocations{0};

}  // namespace

// The address sanitizer brings its own allocator, which must not be replaced: there the
// release and thread-sanitizer builds do this check.
#if defined(__SANITIZE_ADDRESS__)
#define KORVANI_COUNT_ALLOCATIONS 0
#else
#define KORVANI_COUNT_ALLOCATIONS 1
void* operator new(std::size_t size) {
  if (gWatched.load(std::memory_order_relaxed) == std::this_thread::get_id())
    gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

using hostmiditest::TestHost;

void* OpenUnit(ComponentInstance) { return new int(0); }
void CloseUnit(void* self) { delete static_cast<int*>(self); }
OSStatus Ok(void*) { return noErr; }
OSStatus Event(void*, UInt32, UInt32, UInt32, UInt32) { return noErr; }
const KvAudioUnitInterface kInterface = {sizeof(KvAudioUnitInterface), Ok, Ok, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, Event};
const KvComponentEntry kEntries[] = {{'aumu', 'tnal', 'Kwv0', 0, "Korvani tests: quiet instrument",
                                      kKvAudioUnitInterface, &kInterface, OpenUnit, CloseUnit}};
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};

// A second port on the same sources tells which thread delivers.
std::atomic<int> gWatchCalls{0};
void Watch(const MIDIPacketList*, void*, void*) {
  gWatched.store(std::this_thread::get_id());
  gWatchCalls.fetch_add(1);
}

AudioUnit OpenInstrument() {
  TBRegisterComponentList(&kList);
  ComponentDescription description = {'aumu', 'tnal', 'Kwv0', 0, 0};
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

TEST(HostMIDINoAllocation, VirtualDeliveryThread) {
  if (!KORVANI_COUNT_ALLOCATIONS) GTEST_SKIP() << "the address sanitizer's allocator is not replaced";
  testsupport::TempDir config;
  testsupport::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().c_str());
  testsupport::ScopedEnv onlyVirtual("KORVANI_MIDI_BACKENDS", "virtual");
  TBMIDIReset();
  MIDIEndpointRef keys = TBMIDISourceCreate("Keys", nullptr, 0);
  auto* host = new TestHost();  // never deleted: its destructor ends the process
  host->SetUpMenus();
  host->SetUpMIDI();
  AudioUnit unit = OpenInstrument();
  ASSERT_NE(unit, nullptr);
  host->unit().store(unit);
  WatchPort(keys);

  const Byte notes[] = {0x90, 60, 100, 0xB0, 1, 64, 0xE0, 0, 64, 0xC0, 3, 0x80, 60, 0};
  TBMIDISend(keys, 0, notes, sizeof notes);
  TBMIDIWaitUntilDelivered();
  ASSERT_GT(gWatchCalls.load(), 0);
  gAllocations.store(0);
  for (int i = 0; i < 2000; ++i) TBMIDISend(keys, 0, notes, sizeof notes);
  TBMIDIWaitUntilDelivered();
  EXPECT_EQ(gAllocations.load(), 0);
  host->unit().store(nullptr);
  TBMIDIReset();
  CloseComponent(unit);
}

TEST(HostMIDINoAllocation, JackProcessThread) {
  if (!KORVANI_COUNT_ALLOCATIONS) GTEST_SKIP() << "the address sanitizer's allocator is not replaced";
  if (!testsupport::JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
  std::unique_ptr<testsupport::JackServer> server = testsupport::JackServer::Start(48000, 64);
  ASSERT_TRUE(server);
  testsupport::TempDir config;
  testsupport::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().c_str());
  testsupport::ScopedEnv jackOnly("KORVANI_MIDI_BACKENDS", "jack");
  TBMIDIReset();
  // Dense traffic: a note every 480 frames.
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "dense", "960", "0", "60", "240", "480", "64", "240"}, "dense:out"), 0);
  for (int i = 0; i < 1000 && MIDIGetNumberOfSources() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(MIDIGetNumberOfSources(), 1u);
  auto* host = new TestHost();
  host->SetUpMenus();
  host->SetUpMIDI();
  AudioUnit unit = OpenInstrument();
  ASSERT_NE(unit, nullptr);
  host->unit().store(unit);
  WatchPort(MIDIGetSource(0));
  for (int i = 0; i < 500 && gWatchCalls.load() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(gWatchCalls.load(), 5);
  gAllocations.store(0);
  const int before = gWatchCalls.load();
  // At least fifty deliveries, however slowly a loaded machine runs the server's cycles.
  for (int i = 0; i < 3000 && gWatchCalls.load() <= before + 50; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(gWatchCalls.load(), before + 50);
  EXPECT_EQ(gAllocations.load(), 0);
  host->unit().store(nullptr);
  TBMIDIReset();
  tb::jack::JackSession::Shutdown();
  CloseComponent(unit);
}

}  // namespace
