// What the testing library hands the toolbox when it is loaded, before main runs and so before
// the first use of any service: the "test" audio backend (KORVANI_TEST_AUDIO_DEVICES), the
// "virtual" MIDI backend, a timebase tests can set, and file dialogs answered ahead of time.
// The product names none of them.
#include "clock/TimebaseSource.h"
#include "hardware/DeviceList.h"
#include "midi/MIDIRegistry.h"
#include "testing/AnsweredFileDialogs.h"
#include "testing/TestDevice.h"
#include "testing/TestTimebase.h"
#include "testing/VirtualMIDIBackend.h"

namespace {

std::unique_ptr<tb::midi::MIDIBackend> MakeVirtualMIDIBackend() {
  return std::make_unique<tb::midi::VirtualMIDIBackend>();
}

const bool gRegistered = [] {
  tb::hardware::RegisterDeviceBackend("test", tb::hardware::TestDevices);
  tb::midi::MIDIRegistry::RegisterBackend("virtual", MakeVirtualMIDIBackend);
  tb::clock::SetTimebaseSource(tb::testing::TestTimebase);
  tb::ui::ReplaceFileDialogs(&tb::testing::AnsweredFileDialogs::Get());
  return true;
}();

}  // namespace
