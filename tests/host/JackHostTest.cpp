// The host against a private JACK server with two jack_midiseq sources: every source at the
// first start, the stored one at the next, and the notes of that source reach the instrument.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "backends/Backends.h"
#include "support/InstrumentProbe.h"
#include "support/JackServer.h"
#include "support/TempDir.h"
#include "support/TestHost.h"
#include "support/Utf8.h"
#include "support/WaitFor.h"
#include "toolbox/Components.h"
#include "toolbox/Preferences.h"
#include "toolbox/testing/TestingAudio.h"
#include "toolbox/testing/TestingMIDI.h"

namespace {

using testsupport::TestHost;
using testsupport::WaitFor;

std::string DisplayName(MIDIEndpointRef source) {
  CFStringRef name = nullptr;
  MIDIObjectGetStringProperty(source, kMIDIPropertyDisplayName, &name);
  return testsupport::TakeUtf8(name);
}

// How many notes on of the key the instrument got.
int NotesOn(AudioUnit instrument, UInt8 key) {
  int count = 0;
  for (const auto& m : testsupport::ReceivedMessages(instrument))
    if ((m.status & 0xF0) == 0x90 && m.data2 > 0 && m.data1 == key) ++count;
  return count;
}

class JackHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    server = testsupport::JackServer::Start(48000, 128);
    ASSERT_TRUE(server);
    TBMIDIReset();
  }
  void TearDown() override {
    TBMIDIReset();
    tb::backends::ProcessJack()->Shutdown();
    server.reset();
  }

  // A start of the program as far as MIDI goes: a new host, its menu bar, then SetUpMIDI.
  TestHost& Start() {
    TBMIDIReset();
    auto* host = new TestHost();  // never deleted: its destructor ends the process
    host->SetUpMenus();
    host->MIDIInput().SetUpMIDI();
    return *host;
  }

  testsupport::TempDir config;
  testsupport::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
  testsupport::ScopedEnv jackOnly{"KORVANI_MIDI_BACKENDS", "jack"};
  std::unique_ptr<testsupport::JackServer> server;
};

TEST_F(JackHostTest, AllSourcesAtFirstStartTheStoredOneNextAndItsNotesPlay) {
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "seq1", "9600", "0", "60", "2000"}, "seq1:out"), 0);
  ASSERT_GT(server->SpawnClient({"jack_midiseq", "seq2", "9600", "0", "72", "2000"}, "seq2:out"), 0);
  ASSERT_TRUE(WaitFor([] { return MIDIGetNumberOfSources() == 2; }));

  TestHost& first = Start();
  EXPECT_EQ(first.MIDIInput().Source(), -1);
  ASSERT_EQ(first.Connected().size(), 2u);
  EXPECT_TRUE(WaitFor([&] { return server->Connected("seq1:out", "korvani:Input Port"); }));
  EXPECT_TRUE(WaitFor([&] { return server->Connected("seq2:out", "korvani:Input Port"); }));

  // The user picks seq2 from menu 1: its name is stored, as the source command does.
  SInt32 seq2 = -1;
  for (SInt32 i = 0; i < 2; ++i)
    if (DisplayName(MIDIGetSource(ItemCount(i))) == "seq2:out") seq2 = i;
  ASSERT_GE(seq2, 0);
  CFStringRef name = first.MIDIInput().GetMIDISourceName(MIDIGetSource(ItemCount(seq2)), true);
  ASSERT_NE(name, nullptr);
  CFPreferencesSetAppValue(CFSTR("midiname"), name, kCFPreferencesCurrentApplication);
  CFRelease(name);

  TestHost& next = Start();
  EXPECT_EQ(next.MIDIInput().Source(), seq2);
  EXPECT_TRUE(WaitFor([&] { return server->Connected("seq2:out", "korvani:Input Port"); }));
  EXPECT_TRUE(WaitFor([&] { return !server->Connected("seq1:out", "korvani:Input Port"); }));

  testsupport::RegisterTestInstrument();
  ComponentDescription description = testsupport::kTestInstrument;
  AudioUnit unit = nullptr;
  ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &description), &unit), noErr);
  ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  next.Instrument().HandOver(unit);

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
    return NotesOn(unit, 72) >= 2;
  }));
  next.Instrument().HandOver(nullptr);
  EXPECT_EQ(NotesOn(unit, 60), 0);  // seq1 is no longer connected
  TBMIDIReset();
  CloseComponent(unit);
}

}  // namespace
