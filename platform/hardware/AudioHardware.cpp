// The audio hardware calls, answered by the process's device list.
#include <cstring>

#include "backends/Backends.h"
#include "hardware/DeviceList.h"

namespace tb::hardware {

namespace {

// A function-local list: registrations come from other libraries' static initializers.
std::vector<RegisteredBackend>& Registered() {
  static std::vector<RegisteredBackend> backends;
  return backends;
}

// Behind a function for the same reason as the list: a static initializer elsewhere may lock it
// before this file's own statics would be ready.
std::mutex& RegisteredMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out a copy made while the lock is held. DeviceList::Build calls the backends' factories
// from that copy, so none of them runs under this mutex and one may even register a further
// backend, which then waits for the next build.
std::vector<RegisteredBackend> RegisteredNow() {
  std::lock_guard<std::mutex> lock(RegisteredMutex());
  return Registered();
}

// Answers a fixed-size property: ioSize comes in as the room in out and leaves as the bytes
// written. A UInt32 asked for with 8 bytes of room writes 4 and sets 4; with 2 bytes of room
// nothing is written and ioSize stays as it was.
OSStatus Give(const void* value, UInt32 size, UInt32* ioSize, void* out) {
  if (!ioSize || !out) return paramErr;
  if (*ioSize < size) return kAudioHardwareBadPropertySizeError;
  memcpy(out, value, size);
  *ioSize = size;
  return noErr;
}

// AudioBufferList declares its array with one element, so the size is the part before the array
// plus the buffers there are. With 8 bytes in front and 16 per AudioBuffer on a 64-bit build, two
// streams take 8 + 2 * 16 = 40 bytes; one stream takes 24, and so does a device without streams.
UInt32 StreamListSize(size_t streams) {
  return static_cast<UInt32>(offsetof(AudioBufferList, mBuffers) + (streams ? streams : 1) * sizeof(AudioBuffer));
}

}  // namespace

DeviceList& ProcessDevices() {
  // Never destroyed: an output unit may still be stopping its stream as the process ends.
  static DeviceList* const list = new DeviceList(tb::backends::ProcessJack(), &RegisteredNow);
  return *list;
}

// The first query builds the list, which can wait for the JACK server and the ALSA devices. The
// returned pointer shares ownership, so a caller can go on using the device while another thread
// changes the list.
std::shared_ptr<AudioDevice> FindDevice(AudioDeviceID id) { return ProcessDevices().Find(id); }
AudioDeviceID DefaultOutputDevice() { return ProcessDevices().DefaultOutput(); }
AudioDeviceID NullOutputDevice() { return ProcessDevices().NullOutput(); }
AudioDeviceID ListedDeviceNamed(const std::string& name) { return ProcessDevices().ListedNamed(name); }

void AddDeviceListObserver(DeviceListObserver observer, void* context) {
  ProcessDevices().AddObserver(observer, context);
}

void RemoveDeviceListObserver(DeviceListObserver observer, void* context) {
  ProcessDevices().RemoveObserver(observer, context);
}

// The name pointer is stored, not the text, so it must stay valid for later builds; a string
// literal does. A list already built is left alone until RebuildDeviceList.
void RegisterDeviceBackend(const char* name, DeviceFactory devices) {
  std::lock_guard<std::mutex> lock(RegisteredMutex());
  Registered().push_back({name, devices});
}

void RebuildDeviceList() { ProcessDevices().Rebuild(); }

}  // namespace tb::hardware

using namespace tb::hardware;

extern "C" {

OSStatus AudioHardwareGetPropertyInfo(AudioHardwarePropertyID id, UInt32* outSize, Boolean* outWritable) {
  const size_t devices = ProcessDevices().Ids().size();
  if (outWritable) *outWritable = false;
  switch (id) {
    case kAudioHardwarePropertyDevices:
      // Three devices give 3 * 4 = 12 bytes. The list can change before the caller fetches the
      // ids, so the size to go by is the one AudioHardwareGetProperty writes back.
      if (outSize) *outSize = static_cast<UInt32>(devices * sizeof(AudioDeviceID));
      return noErr;
    case kAudioHardwarePropertyDefaultOutputDevice:
      if (outSize) *outSize = sizeof(AudioDeviceID);
      return noErr;
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioHardwareGetProperty(AudioHardwarePropertyID id, UInt32* ioSize, void* outData) {
  DeviceList& list = ProcessDevices();
  if (!ioSize || (!outData && *ioSize)) return paramErr;
  switch (id) {
    case kAudioHardwarePropertyDevices: {
      const std::vector<AudioDeviceID> listed = list.Ids();
      // Unlike the fixed-size properties, a short buffer is no error here: it gets as many whole
      // ids as fit, from the front of the list. With 10 bytes of room and three devices, 10 / 4 =
      // 2 ids are copied and ioSize becomes 8.
      const size_t n = std::min<size_t>(*ioSize / sizeof(AudioDeviceID), listed.size());
      auto* ids = static_cast<AudioDeviceID*>(outData);
      for (size_t i = 0; i < n; ++i) ids[i] = listed[i];
      *ioSize = static_cast<UInt32>(n * sizeof(AudioDeviceID));
      return noErr;
    }
    case kAudioHardwarePropertyDefaultOutputDevice: {
      const AudioDeviceID device = list.DefaultOutput();
      return Give(&device, sizeof device, ioSize, outData);
    }
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioDeviceGetPropertyInfo(AudioDeviceID id, UInt32, Boolean isInput, AudioDevicePropertyID property,
                                    UInt32* outSize, Boolean* outWritable) {
  auto device = FindDevice(id);
  if (!device) return kAudioHardwareBadDeviceError;
  UInt32 size = 0;
  Boolean writable = false;
  switch (property) {
    case kAudioDevicePropertyStreamConfiguration:
      size = StreamListSize(device->Streams(isInput).size());
      break;
    case kAudioDevicePropertyDeviceNameCFString:
      size = sizeof(CFStringRef);
      break;
    case kAudioDevicePropertyBufferFrameSize:
      size = sizeof(UInt32), writable = true;
      break;
    case kAudioDevicePropertyNominalSampleRate:
      size = sizeof(Float64);
      break;
    case kAudioDevicePropertyDeviceIsAlive:
    case kAudioDevicePropertySharedWithOtherPrograms:
      size = sizeof(UInt32);
      break;
    default:
      return kAudioHardwareUnknownPropertyError;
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
      // Taken once, so that the size checked, the bytes cleared and the entries filled agree with
      // each other.
      const std::vector<UInt32> streams = device->Streams(isInput);
      const UInt32 size = StreamListSize(streams.size());
      if (*ioSize < size) return kAudioHardwareBadPropertySizeError;
      memset(outData, 0, size);
      auto* list = static_cast<AudioBufferList*>(outData);
      list->mNumberBuffers = static_cast<UInt32>(streams.size());
      for (size_t i = 0; i < streams.size(); ++i) {
        list->mBuffers[i].mNumberChannels = streams[i];
        // The bytes of one cycle of the stream: 512 frames of 2 float channels are 512 * 4 * 2 =
        // 4096. A JACK device whose server the client is not on has a buffer size of 0 and gives 0
        // here.
        list->mBuffers[i].mDataByteSize = device->BufferSize() * sizeof(float) * streams[i];
        list->mBuffers[i].mData = nullptr;
      }
      *ioSize = size;
      return noErr;
    }
    case kAudioDevicePropertyDeviceNameCFString: {
      // Checked before the string is made, since a refusal after that would have to release it.
      if (*ioSize < sizeof(CFStringRef)) return kAudioHardwareBadPropertySizeError;
      std::string name;
      if (!device->Name(&name)) return kAudioHardwareUnspecifiedError;
      CFStringRef string = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
      if (!string) return kAudioHardwareUnspecifiedError;
      // The reference passes to the caller, who releases it under Core Foundation's Create rule.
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
    default:
      return kAudioHardwareUnknownPropertyError;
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
      // The buffer size belongs to the whole device; the input flag matters only in that a device
      // without input streams, such as a JACK output, refuses a call made for its input side.
      if (isInput && device->Streams(true).empty()) return kAudioHardwareIllegalOperationError;
      UInt32 frames;
      memcpy(&frames, data, sizeof frames);
      if (frames == 0 || frames > 8192) return kAudioHardwareIllegalOperationError;
      return device->SetBufferSize(frames);
    }
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioHardwareAddPropertyListener(AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc,
                                          void* data) {
  if (!proc) return paramErr;
  if (id != kAudioHardwarePropertyDevices) return kAudioHardwareUnknownPropertyError;
  ProcessDevices().AddHardwareListener(id, proc, data);
  return noErr;
}

OSStatus AudioHardwareRemovePropertyListener(AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc) {
  return ProcessDevices().RemoveHardwareListener(id, proc) ? OSStatus(noErr)
                                                           : OSStatus(kAudioHardwareUnknownPropertyError);
}

OSStatus AudioDeviceAddPropertyListener(AudioDeviceID id, UInt32, Boolean, AudioDevicePropertyID property,
                                        AudioDevicePropertyListenerProc proc, void* data) {
  if (!proc) return paramErr;
  // A listener can be added only to a listed device. Removal makes no such check, so a listener
  // can still be taken off after its device has left the list.
  if (!FindDevice(id)) return kAudioHardwareBadDeviceError;
  ProcessDevices().AddDeviceListener(id, property, proc, data);
  return noErr;
}

OSStatus AudioDeviceRemovePropertyListener(AudioDeviceID id, UInt32, Boolean, AudioDevicePropertyID property,
                                           AudioDevicePropertyListenerProc proc) {
  return ProcessDevices().RemoveDeviceListener(id, property, proc) ? OSStatus(noErr)
                                                                   : OSStatus(kAudioHardwareBadDeviceError);
}

}  // extern "C"
