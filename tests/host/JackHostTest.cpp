// The host against a private JACK server with two jack_midiseq sources: every source at the
// first start, the stored one at the next, and the notes of that source reach the instrument.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "TestHost.h"
#include "jack/JackSession.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "toolbox/Components.h"
#include "toolbox/Preferences.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingMIDI.h"

namespace {

using hostmiditest::TestHost;

// An instrument that remembers the notes it was given (on the thread that renders it).
std::array<std::atomic<int>, 128> gNotesOn{};

void* OpenRecorder(ComponentInstance) { return new int(0); }
void CloseRecorder(void* self) { delete static_cast<int*>(self); }
OSStatus Ok(void*) { return noErr; }
OSStatus Silence(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                 AudioBufferList* io) {
  for (UInt32 b = 0; b < io->mNumberBuffers; ++b)
    if (io->mBuffers[b].mData) std::fill_n(static_cast<float*>(io->mBuffers[b].mData), frames, 0.0f);
  return noErr;
}
OSStatus Remember(void*, UInt32 status, UInt32 data1, UInt32 data2, UInt32) {
  if ((status & 0xF0) == 0x90 && data2 > 0 && data1 < 128) gNotesOn[data1].fetch_add(1);
  return noErr;
}
const KvAudioUnitInterface kRecorder = {sizeof(KvAudioUnitInterface), Ok, Ok, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, Silence, nullptr, Remember};
const KvComponentEntry kEntries[] = {{'aumu', 'trec', 'Kwv0', 0, "Korvani tests: note recorder",
                                      kKvAudioUnitInterface, &kRecorder, OpenRecorder, CloseRecorder}};
const KvComponentList kList = {KORVANI_COMPONENT_ABI_VERSION, 1, kEntries};

template <typename Predicate>
bool WaitFor(Predicate predicate, int milliseconds = 10000) {
  for (int waited = 0; waited < milliseconds; waited += 10) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return predicate();
}

std::string DisplayName(MIDIEndpointRef source) {
  CFStringRef name = nullptr;
  MIDIObjectGetStringProperty(source, kMIDIPropertyDisplayName, &name);
  std::string text = name ? CFStringGetCStringPtr(name, kCFStringEncodingUTF8) : "";
  if (name) CFRelease(name);
  return text;
}

class JackHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    server = testsupport::JackServer::Start(48000, 128);
    ASSERT_TRUE(server);
    TBMIDIReset();
  }
  void TearDown() override {
    TBMIDIReset();
    tb::jack::JackSession::Shutdown();
    server.reset();
  }

  // A start of the program as far as MIDI goes: a new host, its menu bar, then SetUpMIDI.
  TestHost& Start() {
    TBMIDIReset();
    auto* host = new TestHost();  // never deleted: its destructor ends the process
    host->SetUpMenus();
    host->SetUpMIDI();
    return *host;
  }

  testsupport::TempDir config;
  testsupport::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
  testsupport::ScopedEnv jackOnly{"KORVANI_MIDI_BACKENDS", "jack"};
  std::unique_ptr<testsupport::JackServer> server;
};

TEST_F(JackHost, AllSourcesAtFirstStartTheStoredOneNextAndItsNotesPlay) {
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "seq1", "9600", "0", "60", "2000"}, "seq1:out"), 0);
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "seq2", "9600", "0", "72", "2000"}, "seq2:out"), 0);
  ASSERT_TRUE(WaitFor([] { return MIDIGetNumberOfSources() == 2; }));

  TestHost& first = Start();
  EXPECT_EQ(first.source(), -1);
  ASSERT_EQ(first.Connected().size(), 2u);
  EXPECT_TRUE(WaitFor([&] { return server->Connected("seq1:out", "korvani:Input Port"); }));
  EXPECT_TRUE(WaitFor([&] { return server->Connected("seq2:out", "korvani:Input Port"); }));

  // The user picks seq2 from menu 1: its name is stored, as the source command does.
  SInt32 seq2 = -1;
  for (SInt32 i = 0; i < 2; ++i)
    if (DisplayName(MIDIGetSource(ItemCount(i))) == "seq2:out") seq2 = i;
  ASSERT_GE(seq2, 0);
  CFStringRef name = first.GetMIDISourceName(MIDIGetSource(ItemCount(seq2)), true);
  ASSERT_NE(name, nullptr);
  CFPreferencesSetAppValue(CFSTR("midiname"), name, kCFPreferencesCurrentApplication);
  CFRelease(name);

  TestHost& next = Start();
  EXPECT_EQ(next.source(), seq2);
  EXPECT_TRUE(WaitFor([&] { return server->Connected("seq2:out", "korvani:Input Port"); }));
  EXPECT_TRUE(WaitFor([&] { return !server->Connected("seq1:out", "korvani:Input Port"); }));

  TBRegisterComponentList(&kList);
  ComponentDescription description = {'aumu', 'trec', 'Kwv0', 0, 0};
  AudioUnit unit = nullptr;
  ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &description), &unit), noErr);
  ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  next.unit().store(unit, std::memory_order_release);

  // Render the instrument as an output device would; the queued notes are applied there.
  std::array<float, 256> left{}, right{};
  std::array<Byte, sizeof(AudioBufferList) + sizeof(AudioBuffer)> storage{};
  auto* buffers = reinterpret_cast<AudioBufferList*>(storage.data());
  buffers->mNumberBuffers = 2;
  buffers->mBuffers[0] = {1, sizeof(float) * 256, left.data()};
  (&buffers->mBuffers[0])[1] = {1, sizeof(float) * 256, right.data()};
  AudioTimeStamp time{};
  EXPECT_TRUE(WaitFor([&] {
    AudioUnitRenderActionFlags flags = 0;
    AudioUnitRender(unit, &flags, &time, 0, 256, buffers);
    time.mSampleTime += 256;
    return gNotesOn[72].load() >= 2;
  }));
  next.unit().store(nullptr, std::memory_order_release);
  EXPECT_EQ(gNotesOn[60].load(), 0);  // seq1 is no longer connected
  TBMIDIReset();
  CloseComponent(unit);
}

}  // namespace
