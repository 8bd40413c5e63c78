// A device declared by a test in $KORVANI_TEST_AUDIO_DEVICES. It has no clock of its own: the
// test pulls each cycle on its own thread (TBTestDeviceRender), so what it plays is exact.
#pragma once

#include <atomic>

#include "hardware/AudioDevice.h"

namespace tb::hardware {

struct TestDeviceConfig {
  std::string name;
  std::vector<UInt32> outputs;
  std::vector<UInt32> inputs;
  std::vector<UInt32> refused;
  Float64 rate = 48000;
  UInt32 bufferSize = 512;
  bool nameless = false;
  bool shared = false;  // played on by other programs too, as a JACK server is
};

class TestDevice : public AudioDevice {
 public:
  explicit TestDevice(TestDeviceConfig config);
  bool Name(std::string* name) const override;
  std::vector<UInt32> Streams(bool input) const override;
  Float64 SampleRate() const override { return mConfig.rate; }
  UInt32 BufferSize() const override { return mBufferSize.load(); }
  OSStatus SetBufferSize(UInt32 frames) override;
  OSStatus Start(const RenderTarget& target) override;
  void Stop() override;
  bool Alive() const override { return mAlive.load(); }
  bool Shared() const override { return mConfig.shared; }

  OSStatus RenderCycle(UInt32 frames, float* interleavedOut);
  bool Running() const { return mActive.load(); }
  void SetAlive(bool alive) { mAlive.store(alive); }

 private:
  TestDeviceConfig mConfig;
  UInt32 mOutputChannels = 0;  // counted once: a cycle must not build a stream list
  std::atomic<UInt32> mBufferSize;
  std::atomic<bool> mAlive{true};
  // The gate between Start/Stop and the cycles a test pulls: a cycle counts itself in before
  // it looks at mActive, Stop clears mActive before it waits for the count to drop.
  std::atomic<bool> mActive{false};
  std::atomic<int> mInCycle{0};
  RenderTarget mTarget;
  std::atomic<UInt64> mSampleTime{0};
  std::vector<float> mScratch;  // channel-major cycle buffer, grown only outside cycles
};

// The devices declared in $KORVANI_TEST_AUDIO_DEVICES now (the "test" backend's list); a
// declaration that does not parse is reported and ignored.
std::vector<std::shared_ptr<AudioDevice>> TestDevices();

}  // namespace tb::hardware
