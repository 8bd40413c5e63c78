// One output device behind the audio hardware layer. Each backend (JACK, ALSA, null, and those
// registered with the device list) implements this small interface in its own file; the device
// list and the output unit use nothing else.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolbox/AudioHardware.h"
#include "jack/JackConnection.h"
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
  // The output unit plays on the device from now on: a device that must be reached first (a
  // JACK server other than the one the process's client is on) is reached now. Called before
  // the device's rate is read and its stream started; an error leaves the device unused.
  // Main thread.
  virtual OSStatus Take() { return noErr; }
  // Starts pulling target on the device's audio thread. Main thread.
  virtual OSStatus Start(const RenderTarget& target) = 0;
  // When it returns, target is not running and will not be called again. Main thread.
  virtual void Stop() = 0;
  // The output unit no longer uses the device: let go of what it keeps between streams (JACK's
  // ports, whose connections survive a stop and a new start). Main thread.
  virtual void Release() {}
  // The output unit's input has these channels (more than two, by name; empty: stereo). A device
  // that can offer as many outputs (a JACK server) does so from the next Start; the others keep
  // theirs and the unit mixes the rest in. Main thread, stream stopped.
  virtual void SetOutputChannelNames(const std::vector<std::string>&) {}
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
// The JACK server `server` as a device, named "JACK (<server>)", on the client of `jack`.
std::shared_ptr<AudioDevice> JackDevice(std::shared_ptr<jack::JackConnection> jack, const std::string& server);
// The JACK servers to offer as devices now, in the order to list them: JACK_DEFAULT_SERVER's
// (else "default") first, then the others by name. The one the process's client is on is
// always there (*current names it; empty when the client is on none); one the client lost and
// looks for is left out until the client is back on it. Connects on first use.
std::vector<std::string> JackServersToOffer(jack::JackConnection& jack, std::string* current);
// ALSA playback devices that open; the one named "default", if any, comes first.
std::vector<std::shared_ptr<AudioDevice>> AlsaDevices(std::shared_ptr<AudioDevice>* defaultDevice);
std::shared_ptr<AudioDevice> NullDevice();

}  // namespace tb::hardware
