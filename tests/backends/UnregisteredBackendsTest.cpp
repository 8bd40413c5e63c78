// The toolbox as the program has it, without the testing library: an environment that names the
// testing library's backends ("test" audio devices, "virtual" MIDI sources) gets nothing from
// them, and the backends the product has go on working with the same variables.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "hardware/DeviceList.h"
#include "midi/MIDIRegistry.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/MIDIServices.h"

namespace {

// Calls of the testing library, null unless it is linked in.
extern "C" void TBTestDeviceRender() __attribute__((weak));
extern "C" void TBMIDISourceCreate() __attribute__((weak));

// The suite must not have the testing library linked in, or it would check nothing.
bool TestingLibraryLoaded() { return TBTestDeviceRender != nullptr || TBMIDISourceCreate != nullptr; }

std::string DeviceName(AudioDeviceID device) {
  CFStringRef name = nullptr;
  UInt32 size = sizeof name;
  if (AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyDeviceNameCFString, &size, &name) != noErr)
    return "?";
  char text[256] = {};
  CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8);
  CFRelease(name);
  return text;
}

struct AudioCase {
  const char* backends;
  std::vector<std::string> listed;  // the Null Output, when listed, is the default
};

TEST(UnregisteredBackendsTest, TestDevicesAreNotListedAndTheNullOutputStays) {
  ASSERT_FALSE(TestingLibraryLoaded());
  setenv("KORVANI_TEST_AUDIO_DEVICES", R"([{"name": "Declared Test Device", "outputs": [2]}])", 1);
  const AudioCase cases[] = {{"test", {}}, {"test,null", {"Null Output"}}, {"null, test", {"Null Output"}}};
  for (const AudioCase& c : cases) {
    setenv("KORVANI_AUDIO_BACKENDS", c.backends, 1);
    tb::hardware::RebuildDeviceList();
    AudioDeviceID ids[8] = {};
    UInt32 size = sizeof ids;
    ASSERT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids), noErr) << c.backends;
    std::vector<std::string> listed;
    for (UInt32 i = 0; i < size / sizeof(AudioDeviceID); ++i) listed.push_back(DeviceName(ids[i]));
    EXPECT_EQ(listed, c.listed) << c.backends;

    AudioDeviceID fallback = 1234;
    size = sizeof fallback;
    ASSERT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &fallback), noErr);
    EXPECT_EQ(fallback, c.listed.empty() ? kAudioDeviceUnknown : ids[0]) << c.backends;
  }
}

TEST(UnregisteredBackendsTest, NoVirtualSourcesAndClientsStillWork) {
  ASSERT_FALSE(TestingLibraryLoaded());
  setenv("KORVANI_MIDI_BACKENDS", "virtual", 1);
  {
    tb::midi::MIDIRegistry& registry = tb::midi::MIDIRegistry::Get();
    std::lock_guard<std::mutex> lock(registry.mutex());
    registry.Reset();  // takes up KORVANI_MIDI_BACKENDS anew
    EXPECT_EQ(registry.Backend("virtual"), nullptr);
  }
  EXPECT_EQ(MIDIGetNumberOfSources(), 0u);
  EXPECT_EQ(MIDIGetSource(0), 0u);

  MIDIClientRef client = 0;
  ASSERT_EQ(MIDIClientCreate(CFSTR("Unregistered"), nullptr, nullptr, &client), noErr);
  MIDIPortRef port = 0;
  ASSERT_EQ(MIDIInputPortCreate(
                client, CFSTR("in"), [](const MIDIPacketList*, void*, void*) {}, nullptr, &port),
            noErr);
  EXPECT_NE(port, 0u);
  EXPECT_EQ(MIDIPortDispose(port), noErr);
  EXPECT_EQ(MIDIClientDispose(client), noErr);
}

}  // namespace
