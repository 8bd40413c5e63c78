// The test audio device, and the list of them that $KORVANI_TEST_AUDIO_DEVICES declares.
#include "testing/TestDevice.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "toolbox/AudioFormat.h"

namespace tb::hardware {

// mBufferSize is read from mConfig, not from the moved-from parameter, which works because mConfig
// is declared first in the class.
TestDevice::TestDevice(TestDeviceConfig config) : mConfig(std::move(config)), mBufferSize(mConfig.bufferSize) {
  // The sum over all output streams: outputs of {2, 4} make six channels, numbered straight
  // through in RenderCycle.
  for (UInt32 c : mConfig.outputs) mOutputChannels += c;
}

bool TestDevice::Name(std::string* name) const {
  if (mConfig.nameless) return false;
  *name = mConfig.name;
  return true;
}

std::vector<UInt32> TestDevice::Streams(bool input) const { return input ? mConfig.inputs : mConfig.outputs; }

// A size on the refused list fails and leaves the current size in place.
OSStatus TestDevice::SetBufferSize(UInt32 frames) {
  if (std::find(mConfig.refused.begin(), mConfig.refused.end(), frames) != mConfig.refused.end())
    return kAudioHardwareIllegalOperationError;
  mBufferSize.store(frames);
  return noErr;
}

// Stopping first means no cycle is using mTarget or mScratch while they are replaced. A dead
// device is left stopped.
OSStatus TestDevice::Start(const RenderTarget& target) {
  Stop();
  if (!mAlive.load()) return kAudioHardwareNotRunningError;
  mTarget = target;
  mSampleTime.store(0);
  // One plane of 8192 floats per channel, so stereo takes 16384. RenderCycle relies on the same
  // 8192.
  mScratch.assign(static_cast<size_t>(8192) * std::max<UInt32>(mOutputChannels, 1), 0.0f);
  // Set last, so a cycle that gets through the gate finds the target, clock and planes ready.
  mActive.store(true, std::memory_order_seq_cst);
  return noErr;
}

void TestDevice::Stop() {
  mActive.store(false, std::memory_order_seq_cst);
  // A render callback must not call Stop: its own cycle is still counted, so this wait would not
  // end.
  while (mInCycle.load(std::memory_order_seq_cst) != 0) {
    timespec pause{0, 20000};
    nanosleep(&pause, nullptr);
  }
}

OSStatus TestDevice::RenderCycle(UInt32 frames, float* interleavedOut) {
  const UInt32 channels = mOutputChannels;
  // Cleared before any check, so a refused cycle leaves silence, and so do channels past the 64th.
  if (interleavedOut) memset(interleavedOut, 0, sizeof(float) * frames * channels);
  if (frames > 8192) return kAudioHardwareIllegalOperationError;
  mInCycle.fetch_add(1, std::memory_order_seq_cst);
  if (!mActive.load(std::memory_order_seq_cst) || !mAlive.load()) {
    mInCycle.fetch_sub(1);
    return kAudioHardwareNotRunningError;
  }
  float* planes[64];
  const UInt32 used = std::min<UInt32>(channels, 64);
  // Channel 1 starts at float 8192, channel 2 at 16384, whatever the cycle's length.
  for (UInt32 c = 0; c < used; ++c) planes[c] = mScratch.data() + static_cast<size_t>(c) * 8192;
  AudioTimeStamp ts = MakeTimeStamp(mSampleTime.load(), mach_absolute_time());
  // The test pulls every cycle: its frame clock never jumps, however long it waits between pulls.
  ts.mWordClockTime = mSampleTime.load();
  ts.mFlags |= kAudioTimeStampWordClockTimeValid;
  mTarget.render(mTarget.context, frames, planes, used, &ts);
  // Advanced after the render: cycles of 512 frames are stamped 0, 512, 1024.
  mSampleTime.fetch_add(frames);
  // Frame 3 of channel 1 in stereo lands at 3 * 2 + 1 = 7.
  if (interleavedOut)
    for (UInt32 f = 0; f < frames; ++f)
      for (UInt32 c = 0; c < used; ++c) interleavedOut[f * channels + c] = planes[c][f];
  mInCycle.fetch_sub(1);
  return noErr;
}

std::vector<std::shared_ptr<AudioDevice>> TestDevices() {
  std::vector<std::shared_ptr<AudioDevice>> devices;
  const char* text = getenv("KORVANI_TEST_AUDIO_DEVICES");
  if (!text || !*text) return devices;
  try {
    const auto all = nlohmann::json::parse(text);
    if (!all.is_array()) throw std::runtime_error("not a list of devices");
    for (const auto& d : all) {
      // Absent keys take defaults, so [{}] declares one stereo output device at 48000 with a
      // buffer of 512.
      TestDeviceConfig c;
      c.name = d.value("name", std::string("Test Device"));
      c.outputs = d.value("outputs", std::vector<UInt32>{2});
      c.inputs = d.value("inputs", std::vector<UInt32>{});
      c.refused = d.value("refuse", std::vector<UInt32>{});
      c.rate = d.value("rate", 48000.0);
      c.bufferSize = d.value("buffer", 512u);
      c.nameless = d.value("nameless", false);
      c.shared = d.value("shared", false);
      if (!TBSampleRateSupported(c.rate) || c.bufferSize == 0 || c.bufferSize > 8192)
        throw std::runtime_error("a device with an impossible rate or buffer size");
      devices.push_back(std::make_shared<TestDevice>(std::move(c)));
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "korvani: ignoring KORVANI_TEST_AUDIO_DEVICES: %s\n", e.what());
    // One bad entry drops the devices already built from the entries before it.
    devices.clear();
  }
  return devices;
}

}  // namespace tb::hardware
