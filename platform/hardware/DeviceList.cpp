/*
 * Keeps one table of device ids for the process and answers the C property calls from it. The
 * table is built on first use: Build lists the JACK servers, then the ALSA, null and registered
 * devices, and SetDefault picks the default among them. Later JACK events reach SessionChanged,
 * which renews the JACK entries and then tells observers and listeners. gMutex guards the table
 * and the listener lists, while callbacks are made from copies after the notifier has let go of
 * it. Device queries take a shared pointer from FindDevice and use the device outside that lock.
 */
#include "hardware/DeviceList.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/BackendList.h"
#include "jack/JackSession.h"
#include "process/MainThread.h"

namespace tb::hardware {

AudioTimeStamp MakeTimeStamp(UInt64 sampleTime, UInt64 hostTime) {
  AudioTimeStamp ts{};
  ts.mSampleTime = static_cast<Float64>(sampleTime);
  ts.mHostTime = hostTime;
  ts.mRateScalar = 1.0;
  ts.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
  return ts;
}

namespace {

struct Listed {
  AudioDeviceID id;
  std::shared_ptr<AudioDevice> device;
  std::string jackServer;  // the server of a JACK device; empty for the others
};

// Recursive, so that code reached while this thread already holds it, such as a session event
// during a build, can lock again instead of deadlocking.
std::recursive_mutex gMutex;
bool gBuilt = false;
std::vector<Listed> gDevices;
// Devices of earlier lists that were handed out; kept so that an id held by an output unit
// still finds its stream to stop. Their ids are no longer listed.
std::vector<Listed> gFormer;
// Ids only count up, so one that was handed out is not given to another device later. Starting at
// 1 leaves 0 for "none", which SetDefault relies on.
AudioDeviceID gNextId = 1;
AudioDeviceID gDefault = kAudioDeviceUnknown;
AudioDeviceID gJack = kAudioDeviceUnknown, gAlsaDefault = kAudioDeviceUnknown, gNull = kAudioDeviceUnknown;

// Who is told of changes (main thread; the lists are guarded by gMutex, the calls are made
// without it).
struct Observer {
  DeviceListObserver observer;
  void* context;
};
std::vector<Observer> gObservers;
struct HardwareListener {
  AudioHardwarePropertyID property;
  AudioHardwarePropertyListenerProc proc;
  void* data;
};
std::vector<HardwareListener> gHardwareListeners;
struct DeviceListener {
  AudioDeviceID device;
  AudioDevicePropertyID property;
  AudioDevicePropertyListenerProc proc;
  void* data;
};
std::vector<DeviceListener> gDeviceListeners;

// The name is kept as a pointer, so the string must stay valid for as long as the list may be
// built.
struct RegisteredBackend {
  const char* name;
  DeviceFactory devices;
};

// A function-local list: registrations come from other libraries' static initializers.
std::vector<RegisteredBackend>& Registered() {
  static std::vector<RegisteredBackend> backends;
  return backends;
}

void SessionChanged(tb::jack::SessionEvent event, void*);

// Order of preference: the JACK server the client is on, ALSA's "default", the null output, then
// whatever is listed first; an empty list gives 0. With gJack 0, gAlsaDefault 3 and gNull 5 the
// default is 3.
void SetDefault() {
  gDefault = gJack ? gJack : gAlsaDefault ? gAlsaDefault : gNull ? gNull : gDevices.empty() ? 0 : gDevices.front().id;
}

// The JACK entries come first, one per server offered. An entry whose server is still offered
// keeps its id and its device, so that the output unit playing on it keeps its stream; the
// other devices are left as they are. True when the entries or the one of the client's server
// changed.
bool RebuildJackEntries() {
  // Needs gMutex held. The new entries are put together beside the old ones, so that the two can
  // be compared before gDevices is replaced.
  std::vector<Listed> before, others;
  for (auto& d : gDevices) (d.jackServer.empty() ? others : before).push_back(d);
  std::vector<Listed> jack;
  std::string current;
  AudioDeviceID currentId = kAudioDeviceUnknown;
  if (tb::core::AudioBackendEnabled("jack")) {
    for (const std::string& server : JackServersToOffer(&current)) {
      auto kept = std::find_if(before.begin(), before.end(), [&](const Listed& d) { return d.jackServer == server; });
      // With ids 1 for "a" and 2 for "b" listed, gNextId at 7 and servers "a" and "c" offered, "a"
      // keeps 1, "c" gets 7, and 2 moves to gFormer below.
      jack.push_back(kept != before.end() ? *kept : Listed{gNextId++, JackDevice(server), server});
      if (server == current) currentId = jack.back().id;
    }
  }
  // Entries are compared by position, so a new order counts as a change too. A server added at the
  // end shows in the size, and the client moving to another listed server shows in currentId.
  bool changed = before.size() != jack.size() || currentId != gJack;
  for (size_t i = 0; i < before.size(); ++i) {
    const bool offered =
        std::any_of(jack.begin(), jack.end(), [&](const Listed& d) { return d.id == before[i].id; });
    if (!offered) gFormer.push_back(before[i]);
    changed = changed || i >= jack.size() || jack[i].id != before[i].id;
  }
  gDevices = std::move(jack);
  gDevices.insert(gDevices.end(), others.begin(), others.end());
  gJack = currentId;
  SetDefault();
  return changed;
}

// Needs gMutex held. Every listed device is first retired to gFormer; with gDevices empty,
// RebuildJackEntries finds nothing to keep, so all entries get new ids.
void Build() {
  static bool listening = false;
  if (!listening) {
    listening = true;
    tb::jack::JackSession::AddListener(&SessionChanged, nullptr);
  }
  for (auto& d : gDevices) gFormer.push_back(d);
  gDevices.clear();
  gJack = gAlsaDefault = gNull = kAudioDeviceUnknown;
  auto add = [](std::shared_ptr<AudioDevice> device) {
    const AudioDeviceID id = gNextId++;
    gDevices.push_back({id, std::move(device), {}});
    return id;
  };
  AudioDeviceID alsaDefault = 0, null = 0;
  // Probing ALSA and connecting to JACK each wait on something else (the ALSA configuration and
  // devices, the JACK server): they run side by side, the list keeps its order.
  std::vector<std::shared_ptr<AudioDevice>> alsa;
  std::shared_ptr<AudioDevice> alsaDefaultDevice;
  std::thread alsaProbe;
  if (tb::core::AudioBackendEnabled("alsa")) {
    try {
      // The thread writes alsa and alsaDefaultDevice through references, so neither may be read
      // before the join below.
      alsaProbe = std::thread([&] { alsa = AlsaDevices(&alsaDefaultDevice); });
    } catch (const std::system_error&) {
      alsa = AlsaDevices(&alsaDefaultDevice);  // no thread to be had: one after the other
    }
  }
  // Runs while gDevices is still empty, which puts the JACK entries first. The default it picks is
  // provisional, since ALSA and null have no ids yet.
  RebuildJackEntries();
  if (alsaProbe.joinable()) alsaProbe.join();
  for (auto& d : alsa) {
    const AudioDeviceID id = add(d);
    if (d == alsaDefaultDevice) alsaDefault = id;
  }
  if (tb::core::AudioBackendEnabled("null")) null = add(NullDevice());
  // Factories run with gMutex held and, on the first build, before gBuilt is set: one that asked
  // for the list would start Build again.
  for (const RegisteredBackend& backend : Registered())
    if (tb::core::AudioBackendEnabled(backend.name))
      for (auto& d : backend.devices()) add(d);
  gAlsaDefault = alsaDefault;
  gNull = null;
  SetDefault();
  gBuilt = true;
}

// Works on copies so that callbacks can add or remove entries, or query devices, without
// disturbing the loops. An entry removed during the round is still called from the copy.
void NotifyDeviceListChanged() {
  std::vector<Observer> observers;
  std::vector<HardwareListener> listeners;
  {
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    observers = gObservers;
    listeners = gHardwareListeners;
  }
  for (const Observer& o : observers) o.observer(o.context);
  for (const HardwareListener& l : listeners)
    if (l.property == kAudioHardwarePropertyDevices) l.proc(kAudioHardwarePropertyDevices, l.data);
}

// Listeners are told channel 0 and the output direction, whatever they registered for.
void NotifyDeviceProperty(AudioDeviceID device, AudioDevicePropertyID property) {
  std::vector<DeviceListener> listeners;
  {
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    listeners = gDeviceListeners;
  }
  for (const DeviceListener& l : listeners)
    if (l.device == device && l.property == property) l.proc(device, 0, false, property, l.data);
}

void SessionChanged(tb::jack::SessionEvent event, void*) {
  using tb::jack::SessionEvent;
  if (event == SessionEvent::kLost || event == SessionEvent::kConnected || event == SessionEvent::kServersChanged) {
    bool changed;
    {
      std::lock_guard<std::recursive_mutex> lock(gMutex);
      // Before the first build is done there is no finished list to change; the build asks for the
      // servers itself.
      if (!gBuilt) return;
      changed = RebuildJackEntries();
    }
    // The client's server going or coming is told even where the entries stay as they were.
    if (changed || event != SessionEvent::kServersChanged) NotifyDeviceListChanged();
  } else if (event == SessionEvent::kBufferSizeChanged) {
    AudioDeviceID jack;
    {
      std::lock_guard<std::recursive_mutex> lock(gMutex);
      jack = gJack;
    }
    if (jack) NotifyDeviceProperty(jack, kAudioDevicePropertyBufferFrameSize);
  }
}

// Needs gMutex held, or two threads could both find gBuilt false and build.
void EnsureBuilt() {
  if (!gBuilt) Build();
}

// Copies a fixed-size value out. Too small a buffer is refused and left untouched; a larger one is
// fine, and *ioSize then tells what was written: 8 offered for a UInt32 comes back as 4.
OSStatus Give(const void* value, UInt32 size, UInt32* ioSize, void* out) {
  if (!ioSize || !out) return paramErr;
  if (*ioSize < size) return kAudioHardwareBadPropertySizeError;
  memcpy(out, value, size);
  *ioSize = size;
  return noErr;
}

// Room for one buffer is counted even with no streams, as AudioBufferList itself declares one.
// With a 16-byte AudioBuffer at offset 8, zero or one stream gives 24 bytes and two give 40.
UInt32 StreamListSize(size_t streams) {
  return static_cast<UInt32>(offsetof(AudioBufferList, mBuffers) + (streams ? streams : 1) * sizeof(AudioBuffer));
}

}  // namespace

// The returned pointer shares ownership, so the caller can go on using the device after the lock
// is gone, even if the list is rebuilt meanwhile.
std::shared_ptr<AudioDevice> FindDevice(AudioDeviceID id) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  EnsureBuilt();
  for (auto& d : gDevices)
    if (d.id == id) return d.device;
  return nullptr;
}

AudioDeviceID DefaultOutputDevice() {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  EnsureBuilt();
  return gDefault;
}

AudioDeviceID NullOutputDevice() {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  EnsureBuilt();
  return gNull ? gNull : gDefault;
}

AudioDeviceID ListedDeviceNamed(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  EnsureBuilt();
  for (auto& d : gDevices) {
    std::string shown;
    if (d.device->Name(&shown) && shown == name) return d.id;
  }
  return kAudioDeviceUnknown;
}

void AddDeviceListObserver(DeviceListObserver observer, void* context) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  gObservers.push_back({observer, context});
}

void RemoveDeviceListObserver(DeviceListObserver observer, void* context) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  std::erase_if(gObservers, [&](const Observer& o) { return o.observer == observer && o.context == context; });
}

void RegisterDeviceBackend(const char* name, DeviceFactory devices) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  Registered().push_back({name, devices});
}

// The session is shut down first so that Build starts from a fresh one. Build itself notifies
// nobody.
void RebuildDeviceList() {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  tb::jack::JackSession::Shutdown();
  Build();
}

}  // namespace tb::hardware

using namespace tb::hardware;

extern "C" {

OSStatus AudioHardwareGetPropertyInfo(AudioHardwarePropertyID id, UInt32* outSize, Boolean* outWritable) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  EnsureBuilt();
  if (outWritable) *outWritable = false;
  switch (id) {
    case kAudioHardwarePropertyDevices:
      if (outSize) *outSize = static_cast<UInt32>(gDevices.size() * sizeof(AudioDeviceID));
      return noErr;
    case kAudioHardwarePropertyDefaultOutputDevice:
      if (outSize) *outSize = sizeof(AudioDeviceID);
      return noErr;
    default: return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioHardwareGetProperty(AudioHardwarePropertyID id, UInt32* ioSize, void* outData) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  EnsureBuilt();
  if (!ioSize || (!outData && *ioSize)) return paramErr;
  switch (id) {
    case kAudioHardwarePropertyDevices: {
      // Writes as many whole ids as fit and reports their size, with no error for a short buffer:
      // 10 bytes take two 4-byte ids and *ioSize becomes 8.
      const size_t n = std::min<size_t>(*ioSize / sizeof(AudioDeviceID), gDevices.size());
      auto* ids = static_cast<AudioDeviceID*>(outData);
      for (size_t i = 0; i < n; ++i) ids[i] = gDevices[i].id;
      *ioSize = static_cast<UInt32>(n * sizeof(AudioDeviceID));
      return noErr;
    }
    case kAudioHardwarePropertyDefaultOutputDevice: return Give(&gDefault, sizeof gDefault, ioSize, outData);
    default: return kAudioHardwareUnknownPropertyError;
  }
}

// outSize and outWritable are each optional, and are written only once the device and property are
// known to be valid. The channel argument is ignored; the direction matters for the stream
// configuration alone.
OSStatus AudioDeviceGetPropertyInfo(AudioDeviceID id, UInt32, Boolean isInput, AudioDevicePropertyID property,
                                    UInt32* outSize, Boolean* outWritable) {
  auto device = FindDevice(id);
  if (!device) return kAudioHardwareBadDeviceError;
  UInt32 size = 0;
  Boolean writable = false;
  switch (property) {
    case kAudioDevicePropertyStreamConfiguration: size = StreamListSize(device->Streams(isInput).size()); break;
    case kAudioDevicePropertyDeviceNameCFString: size = sizeof(CFStringRef); break;
    case kAudioDevicePropertyBufferFrameSize: size = sizeof(UInt32), writable = true; break;
    case kAudioDevicePropertyNominalSampleRate: size = sizeof(Float64); break;
    case kAudioDevicePropertyDeviceIsAlive: size = sizeof(UInt32); break;
    case kAudioDevicePropertySharedWithOtherPrograms: size = sizeof(UInt32); break;
    default: return kAudioHardwareUnknownPropertyError;
  }
  if (outSize) *outSize = size;
  if (outWritable) *outWritable = writable;
  return noErr;
}

OSStatus AudioDeviceGetProperty(AudioDeviceID id, UInt32, Boolean isInput, AudioDevicePropertyID property,
                                UInt32* ioSize, void* outData) {
  auto device = FindDevice(id);
  if (!device) return kAudioHardwareBadDeviceError;
  if (!ioSize || !outData) return paramErr;
  switch (property) {
    case kAudioDevicePropertyStreamConfiguration: {
      const std::vector<UInt32> streams = device->Streams(isInput);
      const UInt32 size = StreamListSize(streams.size());
      if (*ioSize < size) return kAudioHardwareBadPropertySizeError;
      memset(outData, 0, size);
      auto* list = static_cast<AudioBufferList*>(outData);
      list->mNumberBuffers = static_cast<UInt32>(streams.size());
      for (size_t i = 0; i < streams.size(); ++i) {
        list->mBuffers[i].mNumberChannels = streams[i];
        // Bytes for one buffer of float samples: a stereo stream at 512 frames gives 512 * 4 * 2 =
        // 4096. mData stays null because this describes the layout and hands over no audio.
        list->mBuffers[i].mDataByteSize = device->BufferSize() * sizeof(float) * streams[i];
        list->mBuffers[i].mData = nullptr;
      }
      *ioSize = size;
      return noErr;
    }
    case kAudioDevicePropertyDeviceNameCFString: {
      if (*ioSize < sizeof(CFStringRef)) return kAudioHardwareBadPropertySizeError;
      std::string name;
      if (!device->Name(&name)) return kAudioHardwareUnspecifiedError;
      // The string is created for the caller, who has to release it.
      CFStringRef string = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
      if (!string) return kAudioHardwareUnspecifiedError;
      memcpy(outData, &string, sizeof string);
      *ioSize = sizeof string;
      return noErr;
    }
    case kAudioDevicePropertyBufferFrameSize: {
      const UInt32 frames = device->BufferSize();
      return Give(&frames, sizeof frames, ioSize, outData);
    }
    case kAudioDevicePropertyNominalSampleRate: {
      const Float64 rate = device->SampleRate();
      return Give(&rate, sizeof rate, ioSize, outData);
    }
    case kAudioDevicePropertyDeviceIsAlive: {
      const UInt32 alive = device->Alive() ? 1 : 0;
      return Give(&alive, sizeof alive, ioSize, outData);
    }
    case kAudioDevicePropertySharedWithOtherPrograms: {
      const UInt32 shared = device->Shared() ? 1 : 0;
      return Give(&shared, sizeof shared, ioSize, outData);
    }
    default: return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioDeviceSetProperty(AudioDeviceID id, const AudioTimeStamp*, UInt32, Boolean isInput,
                                AudioDevicePropertyID property, UInt32 size, const void* data) {
  auto device = FindDevice(id);
  if (!device) return kAudioHardwareBadDeviceError;
  if (!data) return paramErr;
  switch (property) {
    case kAudioDevicePropertyBufferFrameSize: {
      if (size < sizeof(UInt32)) return kAudioHardwareBadPropertySizeError;
      if (isInput && device->Streams(true).empty()) return kAudioHardwareIllegalOperationError;
      UInt32 frames;
      memcpy(&frames, data, sizeof frames);
      // A first limit for every device, which may itself be stricter: 8 frames pass here, but
      // AlsaOutput refuses anything below 16.
      if (frames == 0 || frames > 8192) return kAudioHardwareIllegalOperationError;
      return device->SetBufferSize(frames);
    }
    default: return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioHardwareAddPropertyListener(AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc,
                                          void* data) {
  if (!proc) return paramErr;
  if (id != kAudioHardwarePropertyDevices) return kAudioHardwareUnknownPropertyError;
  {
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    // The list must exist before the JACK server is followed: Build registers SessionChanged,
    // which carries the news to this listener.
    EnsureBuilt();
    gHardwareListeners.push_back({id, proc, data});
  }
  // Someone wants to know when devices come and go: the JACK server is followed from now on.
  tb::process::EnableMainThreadHandoff();  // the event loop brings the news
  if (tb::core::AudioBackendEnabled("jack")) tb::jack::JackSession::Follow();
  return noErr;
}

// One call removes every registration of the proc for that property, whatever data each was given;
// finding none is reported as an unknown property.
OSStatus AudioHardwareRemovePropertyListener(AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  const auto removed = std::erase_if(gHardwareListeners, [&](const HardwareListener& l) {
    return l.property == id && l.proc == proc;
  });
  return removed ? OSStatus(noErr) : OSStatus(kAudioHardwareUnknownPropertyError);
}

OSStatus AudioDeviceAddPropertyListener(AudioDeviceID id, UInt32, Boolean, AudioDevicePropertyID property,
                                        AudioDevicePropertyListenerProc proc, void* data) {
  if (!proc) return paramErr;
  // Builds the list if need be, as FindDevice does. The property is not checked, but
  // NotifyDeviceProperty is called just for the buffer size of the JACK device the client is on.
  if (!FindDevice(id)) return kAudioHardwareBadDeviceError;
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  gDeviceListeners.push_back({id, property, proc, data});
  return noErr;
}

// Channel and direction play no part in the match. Finding no registration is reported as a bad
// device, even when the id is listed.
OSStatus AudioDeviceRemovePropertyListener(AudioDeviceID id, UInt32, Boolean, AudioDevicePropertyID property,
                                           AudioDevicePropertyListenerProc proc) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  const auto removed = std::erase_if(gDeviceListeners, [&](const DeviceListener& l) {
    return l.device == id && l.property == property && l.proc == proc;
  });
  return removed ? OSStatus(noErr) : OSStatus(kAudioHardwareBadDeviceError);
}

}  // extern "C"
