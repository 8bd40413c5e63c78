#include "host/OutputSelector.h"

#include <cstddef>
#include <string>

#include "host/HostCommands.h"
#include "host/HostErrors.h"
#include "host/HostMenus.h"
#include "toolbox/AudioHardwareProperties.h"
#include "toolbox/AudioUnitProperties.h"
#include "toolbox/Preferences.h"
#include "toolbox/Process.h"
#include "toolbox/StringUtf8.h"

namespace {

// The device's name as UTF-8 (empty when it has none).
std::string DeviceName(AudioDeviceID device) {
  CFStringRef name = CopyDeviceName(device);
  if (name == nullptr) return {};
  std::string text = TBStringToUtf8(name);
  CFRelease(name);
  return text;
}

std::string StoredDeviceName() {
  CFStringRef stored = CopyStringPref(CFSTR("name"));
  if (stored == nullptr) return {};
  std::string text = TBStringToUtf8(stored);
  CFRelease(stored);
  return text;
}

UInt32 DeviceBufferFrames(AudioDeviceID device) {
  UInt32 frames = 0;
  return TBGetDeviceProperty(device, kAudioDevicePropertyBufferFrameSize, frames) == noErr ? frames : 0;
}

bool DeviceIsShared(AudioDeviceID device) {
  UInt32 shared = 0;
  return TBGetDeviceProperty(device, kAudioDevicePropertySharedWithOtherPrograms, shared) == noErr && shared != 0;
}

// How the program sounds on a device, for the end of a sentence.
std::string PlayingOn(const std::string& device) {
  if (device == "Null Output") return "playing to the Null Output (silent)";
  return "playing to \"" + device + "\"";
}

// What to do to hear anything, after a notice that the device is the Null Output.
std::string HowToGetSound(const std::string& device) {
  if (device != "Null Output") return {};
  return " To hear Korvani, start JACK (or PipeWire's JACK): Korvani plays to it by itself. Or choose an ALSA "
         "device from the Audio Output menu.";
}

// The output-capable devices, in hardware order.
std::vector<AudioDeviceID> ListOutputDevices() {
  std::vector<AudioDeviceID> all;
  if (TBGetHardwarePropertyList(kAudioHardwarePropertyDevices, all) != noErr) all.clear();
  std::vector<AudioDeviceID> kept;
  for (AudioDeviceID device : all)
    if (TBDeviceOutputChannels(device) > 0) kept.push_back(device);
  return kept;
}

}  // namespace

OutputSelector::OutputSelector(Host host) : mHost(std::move(host)), mBufferFrames(kHostDefaultBufferFrames) {}

OSStatus OutputSelector::DevicesChanged(AudioHardwarePropertyID, void* selector) {
  static_cast<OutputSelector*>(selector)->DeviceListChanged();
  return noErr;
}

OSStatus OutputSelector::BufferSizeChanged(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, void* selector) {
  static_cast<OutputSelector*>(selector)->DeviceBufferSizeChanged();
  return noErr;
}

void OutputSelector::BuildDeviceMenu() {
  // From now on the devices are followed: a JACK server that goes away or comes is told.
  if (!mFollowingDevices)
    mFollowingDevices = AudioHardwareAddPropertyListener(kAudioHardwarePropertyDevices, &DevicesChanged, this) == noErr;
  mDevices = ListOutputDevices();
  if (mDevices.empty()) return;

  MenuRef menu = GetMenuHandle(kOutputDeviceMenuID);
  CFStringRef stored = CopyStringPref(CFSTR("name"));
  bool storedFound = false;
  if (menu != nullptr) {
    FillDeviceMenu(menu);
    for (UInt32 i = 0; stored != nullptr && i < DeviceListCount(); ++i) {
      CFStringRef name = CopyDeviceName(DeviceListEntry(i));
      if (name == nullptr) continue;
      if (CFStringCompare(stored, name, 0) == kCFCompareEqualTo) {
        SetOutputDevice(i);
        storedFound = true;
      }
      CFRelease(name);
    }
    CheckDeviceMenu(menu);
  }
  mPlayingOn = DeviceName(GetOutputDevice());
  const std::string help = HowToGetSound(mPlayingOn);
  if (menu != nullptr && stored != nullptr && !storedFound)
    mHost.notice("The audio output \"" + TBStringToUtf8(stored) + "\" is not there: " + PlayingOn(mPlayingOn) + "." +
                 help);
  else if (mPlayingOn == "Null Output")
    mHost.notice("No JACK server: playing to the Null Output (silent)." + help);
  if (stored != nullptr) CFRelease(stored);
  ApplyStoredBufferSize();
  DeviceBufferSizeChanged();
}

void OutputSelector::ApplyStoredBufferSize() {
  Boolean valid = false;
  const auto storedFrames = static_cast<UInt32>(
      CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kCFPreferencesCurrentApplication, &valid));
  if (valid) mBufferFramesChosen = true;
  const AudioDeviceID current = GetOutputDevice();
  // A device other programs play on keeps its own size unless one is stored: the menu shows it.
  if ((valid || current == 0 || !DeviceIsShared(current)) && storedFrames != mBufferFrames) {
    mBufferFrames = storedFrames;
    mHost.reselect();
  }
}

// Item i + 1 and command 100 + i for entry i; a nameless device still gets its item.
void OutputSelector::FillDeviceMenu(MenuRef menu) const {
  DeleteMenuItemsAfter(menu, 0);
  const UInt32 entries = DeviceListCount();
  for (UInt32 i = 0; i < entries; ++i) {
    CFStringRef name = CopyDeviceName(DeviceListEntry(i));
    if (name == nullptr) {
      std::string fallback = "Output device " + std::to_string(i + 1);
      name = CFStringCreateWithCString(kCFAllocatorDefault, fallback.c_str(), kCFStringEncodingUTF8);
      if (name == nullptr) continue;
    }
    AppendMenuItemWithTitle(menu, name);
    SetMenuItemCommandID(menu, static_cast<MenuItemIndex>(i + 1), kHostDeviceCommandBase + i);
    CFRelease(name);
  }
  if (entries == 0) AppendMenuItemTextWithCFString(menu, CFSTR("No audio outputs"), kMenuItemAttrDisabled, 0, nullptr);
}

void OutputSelector::TakeStoredDevice() {
  const std::string wanted = StoredDeviceName();
  if (wanted.empty()) return;
  mDevices = ListOutputDevices();
  for (UInt32 i = 0; i < DeviceListCount(); ++i)
    if (DeviceName(DeviceListEntry(i)) == wanted) {
      SetOutputDevice(i);
      return;
    }
}

// The stored device, when it is there, is the one played on (the toolbox takes a device that
// went away back by itself; this is for one that was not there at the start).
void OutputSelector::FollowStoredDevice() {
  std::string wanted = StoredDeviceName();
  const AudioDeviceID current = GetOutputDevice();
  if (wanted.empty() && DeviceName(current) == "Null Output") {
    // Silent only because nothing else was there: a server that comes is played to, as it
    // would have been at the start.
    AudioDeviceID preferred = 0;
    if (TBGetHardwareProperty(kAudioHardwarePropertyDefaultOutputDevice, preferred) == noErr)
      wanted = DeviceName(preferred);
  }
  if (wanted.empty() || DeviceName(current) == wanted) return;
  for (UInt32 i = 0; i < DeviceListCount(); ++i)
    if (DeviceName(DeviceListEntry(i)) == wanted) SetOutputDevice(i);
}

void OutputSelector::DeviceListChanged() {
  const std::string before = mPlayingOn;
  mDevices = ListOutputDevices();
  MenuRef menu = GetMenuHandle(kOutputDeviceMenuID);
  if (menu != nullptr) FillDeviceMenu(menu);
  FollowStoredDevice();
  const AudioDeviceID current = GetOutputDevice();
  if (menu != nullptr) CheckDeviceMenu(menu);
  mPlayingOn = DeviceName(current);
  if (mPlayingOn != before) {
    TellWhatChanged(before);
    // A size the user chose goes with the program to the device it plays on now.
    if (current != 0 && BufferSizeChosen()) {
      Boolean valid = false;
      const CFIndex storedFrames =
          CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kCFPreferencesCurrentApplication, &valid);
      if (valid && storedFrames > 0) mBufferFrames = static_cast<UInt32>(storedFrames);
      ApplyBufferSize(current);
    }
  }
  DeviceBufferSizeChanged();
}

void OutputSelector::TellWhatChanged(const std::string& before) {
  bool beforeListed = false;
  for (UInt32 i = 0; i < DeviceListCount(); ++i)
    beforeListed = beforeListed || DeviceName(DeviceListEntry(i)) == before;
  if (!beforeListed && !before.empty()) {
    if (mGoneDevice.empty()) mGoneDevice = before;
    mHost.notice("\"" + before + "\" has gone away: " + PlayingOn(mPlayingOn) + "." + HowToGetSound(mPlayingOn));
  } else if (mPlayingOn == mGoneDevice) {
    mGoneDevice.clear();
    mHost.notice("\"" + mPlayingOn + "\" is back: playing to it again.");
  } else {
    mHost.notice("\"" + mPlayingOn + "\" is there now: playing to it.");
  }
}

void OutputSelector::DeviceBufferSizeChanged() {
  const AudioDeviceID current = GetOutputDevice();
  if (current != mListenedDevice) {
    // The listener follows the device played on.
    if (mListenedDevice != 0)
      AudioDeviceRemovePropertyListener(mListenedDevice, 0, false, kAudioDevicePropertyBufferFrameSize,
                                        &BufferSizeChanged);
    mListenedDevice = 0;
    if (current != 0 && AudioDeviceAddPropertyListener(current, 0, false, kAudioDevicePropertyBufferFrameSize,
                                                       &BufferSizeChanged, this) == noErr)
      mListenedDevice = current;
  }
  const UInt32 frames = current != 0 ? DeviceBufferFrames(current) : 0;
  if (frames != 0) mBufferFrames = frames;
  CheckBufferMenu(GetMenuHandle(kBufferSizeMenuID));
}

bool OutputSelector::BufferSizeChosen() const {
  if (mBufferFramesChosen) return true;
  Boolean valid = false;
  CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kCFPreferencesCurrentApplication, &valid);
  return valid;
}

void OutputSelector::ApplyBufferSize(AudioDeviceID device) {
  if (!BufferSizeChosen() && DeviceIsShared(device)) {
    // Other programs play on it too: its size is theirs, and is shown as it is.
    if (const UInt32 frames = DeviceBufferFrames(device)) mBufferFrames = frames;
    return;
  }
  if (mBufferFrames - kHostMinBufferFrames > kHostMaxBufferFrames - kHostMinBufferFrames)
    mBufferFrames = kHostDefaultBufferFrames;
  if (AudioDeviceSetProperty(device, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof(mBufferFrames),
                             &mBufferFrames) == noErr)
    return;
  SysBeep(5);
  const UInt32 offered = mBufferFrames;
  const UInt32 running = DeviceBufferFrames(device);
  if (running != 0) mBufferFrames = running;
  mHost.notice("\"" + DeviceName(device) + "\" refused a buffer size of " + std::to_string(offered) + " frames" +
               (running != 0 ? "; it plays at " + std::to_string(running) + " frames." : "."));
}

AudioDeviceID OutputSelector::GetOutputDevice() const {
  AudioUnit outputUnit = nullptr;
  if (mHost.outputUnit(&outputUnit) != noErr) return 0;
  AudioDeviceID device = 0;
  TBGetUnitProperty(outputUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, device);
  return device;
}

OSStatus OutputSelector::SetOutputDevice(UInt32 index) {
  AudioUnit outputUnit = nullptr;
  const OSStatus status = mHost.outputUnit(&outputUnit);
  if (status != noErr) {
    SysBeep(5);
    return status;
  }
  const AudioDeviceID device = DeviceListEntry(index);
  return TBSetUnitProperty(outputUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, device);
}

void OutputSelector::CheckDeviceMenu(MenuRef menu) const {
  if (menu == nullptr) return;
  const AudioDeviceID current = GetOutputDevice();
  if (current == 0) return;
  for (UInt32 i = 0; i < DeviceListCount(); ++i)
    CheckMenuItem(menu, static_cast<MenuItemIndex>(i + 1), current == DeviceListEntry(i));
}

void OutputSelector::CheckBufferMenu(MenuRef menu) const {
  if (menu == nullptr) return;
  for (int item = 1; item <= static_cast<int>(CountMenuItems(menu)); ++item) {
    MenuCommand id = 0;
    GetMenuItemCommandID(menu, static_cast<MenuItemIndex>(item), &id);
    CheckMenuItem(menu, static_cast<MenuItemIndex>(item),
                  id >= kHostBufferCommandBase && id - kHostBufferCommandBase == mBufferFrames);
  }
}

bool OutputSelector::HandleDeviceCommand(UInt32 index) {
  CFStringRef name = CopyDeviceName(DeviceListEntry(index));
  const std::string title = name != nullptr ? TBStringToUtf8(name) : "output device " + std::to_string(index + 1);
  const OSStatus status = SetOutputDevice(index);
  if (status != noErr) {
    // Played on as before (a JACK server that no longer answers, say): told, not silent.
    mHost.notice("Playing to \"" + title + "\" failed: " + DescribeStatus(status) + ".");
    if (name != nullptr) CFRelease(name);
    return true;
  }
  // The user's choice: no notice when the device list follows it, none of a device gone before.
  mPlayingOn = name != nullptr ? title : std::string();
  mGoneDevice.clear();
  CheckDeviceMenu(GetMenuHandle(kOutputDeviceMenuID));
  if (name != nullptr) {
    CFPreferencesSetAppValue(CFSTR("name"), name, kCFPreferencesCurrentApplication);
    CFRelease(name);
    CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
  }
  return true;
}

void OutputSelector::HandleBufferCommand(UInt32 frames) {
  mBufferFrames = frames;
  mBufferFramesChosen = true;
  // A size the device refused is not stored (mBufferFrames is then the size it runs at).
  if (mHost.reselect() && mBufferFrames == frames)
    SetIntegerPref(CFSTR("audioBSize"), static_cast<SInt32>(mBufferFrames));
}
