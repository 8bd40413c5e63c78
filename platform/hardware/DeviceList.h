// A list of output devices, built on first use and rebuilt on request: the JACK servers of a
// connection, the ALSA playback devices, the null output and the registered backends' devices.
// The process's list (ProcessDevices, hardware/AudioHardware.cpp) answers the audio hardware
// calls; the free functions below ask it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/AudioDevice.h"
#include "jack/JackConnection.h"
#include "toolbox/AudioHardware.h"

namespace tb::hardware {

// Told on the main thread when the list changed (a JACK server went or came), before the
// listeners of kAudioHardwarePropertyDevices: the output units move their streams first.
using DeviceListObserver = void (*)(void* context);
// The devices a backend offers now.
using DeviceFactory = std::vector<std::shared_ptr<AudioDevice>> (*)();
struct RegisteredBackend {
  const char* name;
  DeviceFactory devices;
};

class DeviceList {
 public:
  // `registered`: the backends from outside the toolbox at each build, listed after JACK, ALSA
  // and the null output when KORVANI_AUDIO_BACKENDS names them (or is unset).
  using RegisteredList = std::vector<RegisteredBackend> (*)();
  DeviceList(std::shared_ptr<jack::JackConnection> jack, RegisteredList registered);
  ~DeviceList();
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  jack::JackConnection& Jack() const { return *mJack; }

  // The device behind an id of the current list (or of an earlier list while someone holds it).
  std::shared_ptr<AudioDevice> Find(AudioDeviceID id);
  AudioDeviceID DefaultOutput();
  // The Null Output of the current list (where a device that went away leaves its stream), else
  // the default device.
  AudioDeviceID NullOutput();
  // The first listed device of that name, or kAudioDeviceUnknown.
  AudioDeviceID ListedNamed(const std::string& name);
  std::vector<AudioDeviceID> Ids();

  void AddObserver(DeviceListObserver observer, void* context);
  void RemoveObserver(DeviceListObserver observer, void* context);
  // kAudioHardwarePropertyDevices listeners; the first one has the JACK server followed.
  void AddHardwareListener(AudioHardwarePropertyID property, AudioHardwarePropertyListenerProc proc, void* data);
  bool RemoveHardwareListener(AudioHardwarePropertyID property, AudioHardwarePropertyListenerProc proc);
  void AddDeviceListener(AudioDeviceID device, AudioDevicePropertyID property, AudioDevicePropertyListenerProc proc,
                         void* data);
  bool RemoveDeviceListener(AudioDeviceID device, AudioDevicePropertyID property, AudioDevicePropertyListenerProc proc);
  // Shuts the JACK session down and builds the list anew from the environment; ids of the old
  // list are refused from then on.
  void Rebuild();

 private:
  struct Listed {
    AudioDeviceID id;
    std::shared_ptr<AudioDevice> device;
    std::string jackServer;  // the server of a JACK device; empty for the others
  };
  struct Observer {
    DeviceListObserver observer;
    void* context;
  };
  struct HardwareListener {
    AudioHardwarePropertyID property;
    AudioHardwarePropertyListenerProc proc;
    void* data;
  };
  struct DeviceListener {
    AudioDeviceID device;
    AudioDevicePropertyID property;
    AudioDevicePropertyListenerProc proc;
    void* data;
  };

  static void SessionChanged(jack::SessionEvent event, void* context);
  void JackChanged(jack::SessionEvent event);
  // With mMutex held.
  void EnsureBuilt();
  void Build();
  AudioDeviceID Add(std::shared_ptr<AudioDevice> device);
  bool RebuildJackEntries();
  void SetDefault();
  // Without mMutex held.
  void NotifyListChanged();
  void NotifyDeviceProperty(AudioDeviceID device, AudioDevicePropertyID property);

  std::shared_ptr<jack::JackConnection> mJack;
  RegisteredList mRegistered;
  std::recursive_mutex mMutex;
  bool mBuilt = false;
  bool mListening = false;  // to the JACK connection
  std::vector<Listed> mDevices;
  // Devices of earlier lists that were handed out; kept so that an id held by an output unit
  // still finds its stream to stop. Their ids are no longer listed.
  std::vector<Listed> mFormer;
  AudioDeviceID mNextId = 1;
  AudioDeviceID mDefault = kAudioDeviceUnknown;
  AudioDeviceID mJackId = kAudioDeviceUnknown, mAlsaDefault = kAudioDeviceUnknown, mNull = kAudioDeviceUnknown;
  // Who is told of changes (main thread; the lists are guarded by mMutex, the calls are made
  // without it).
  std::vector<Observer> mObservers;
  std::vector<HardwareListener> mHardwareListeners;
  std::vector<DeviceListener> mDeviceListeners;
};

// The process's list, made on first use with the process's JACK connection
// (backends/Backends.h) and the backends registered by then. Never destroyed, like the
// connection.
DeviceList& ProcessDevices();

// The process's list, as the output unit asks it.
std::shared_ptr<AudioDevice> FindDevice(AudioDeviceID id);
AudioDeviceID DefaultOutputDevice();
AudioDeviceID NullOutputDevice();
AudioDeviceID ListedDeviceNamed(const std::string& name);
void AddDeviceListObserver(DeviceListObserver observer, void* context);
void RemoveDeviceListObserver(DeviceListObserver observer, void* context);
// A backend from outside the toolbox (the testing library's test devices), in the process's
// list from its next build; the product itself registers none.
void RegisterDeviceBackend(const char* name, DeviceFactory devices);
void RebuildDeviceList();

}  // namespace tb::hardware
