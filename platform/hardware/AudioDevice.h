// One output device behind the audio hardware layer. Each backend (JACK, ALSA, null, and those
// registered with the device list) implements this small interface in its own file; the device
// list and the output unit use nothing else.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolbox/AudioHardware.h"
#include "toolbox/Clock.h"

namespace tb::hardware {

// Fills channels[c][0..frames) for every c < channelCount; called on the device's audio thread.
// Real-time: no lock, no allocation, no I/O.
struct RenderTarget {
  void (*render)(void* context, UInt32 frames, float* const* channels, UInt32 channelCount,
                 const AudioTimeStamp* timeStamp) = nullptr;
  void* context = nullptr;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // False when the device cannot tell its name.
  virtual bool Name(std::string* name) const = 0;
  // Channels of each output (or input) stream.
  virtual std::vector<UInt32> Streams(bool input) const = 0;
  virtual Float64 SampleRate() const = 0;
  virtual UInt32 BufferSize() const = 0;
  // noErr when the device took the size (a running stream goes on with it), else an error.
  virtual OSStatus SetBufferSize(UInt32 frames) = 0;
  // Starts pulling target on the device's audio thread. Main thread.
  virtual OSStatus Start(const RenderTarget& target) = 0;
  // When it returns, target is not running and will not be called again. Main thread.
  virtual void Stop() = 0;
  // The output unit no longer uses the device: let go of what it keeps between streams (JACK's
  // ports, whose connections survive a stop and a new start). Main thread.
  virtual void Release() {}
  virtual bool Alive() const { return true; }
  // True for a device other programs play on at the same time (a JACK server): its buffer
  // size is everyone's, changed only when the user asks for one.
  virtual bool Shared() const { return false; }

  UInt32 OutputChannels() const {
    UInt32 total = 0;
    for (UInt32 c : Streams(false)) total += c;
    return total;
  }
};

// A time stamp for the cycle starting at sampleTime frames after the stream started, at
// hostTime on the toolbox's clock (mach_absolute_time).
AudioTimeStamp MakeTimeStamp(UInt64 sampleTime, UInt64 hostTime);

// Factories, one per backend. Each returns the devices it can offer now.
std::vector<std::shared_ptr<AudioDevice>> JackDevices();
// ALSA playback devices that open; the one named "default", if any, comes first.
std::vector<std::shared_ptr<AudioDevice>> AlsaDevices(std::shared_ptr<AudioDevice>* defaultDevice);
std::shared_ptr<AudioDevice> NullDevice();

}  // namespace tb::hardware
