// Output devices (menu 2) and buffer sizes (menu 3), followed while the program runs, and the
// notices that tell the user what changed.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "host/HostMenus.h"
#include "host/Korvani.h"
#include "toolbox/Memory.h"
#include "toolbox/Preferences.h"
#include "toolbox/Process.h"
#include "toolbox/StringUtf8.h"
#include "toolbox/Windows.h"

namespace {

SInt32 OutputChannelCount(AudioDeviceID device) {
  UInt32 size = 0;
  Boolean writable = false;
  if (AudioDeviceGetPropertyInfo(device, 0, false, kAudioDevicePropertyStreamConfiguration, &size, &writable) != noErr)
    return 0;
  Ptr block = NewPtr(size);
  if (block == nullptr) return 0;
  SInt32 channels = 0;
  UInt32 readSize = size;
  if (size >= sizeof(UInt32) &&
      AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyStreamConfiguration, &readSize, block) == noErr) {
    const AudioBufferList* list = reinterpret_cast<const AudioBufferList*>(block);
    // Never read more buffer records than the block holds.
    UInt32 room = (readSize - offsetof(AudioBufferList, mBuffers)) / sizeof(AudioBuffer);
    UInt32 buffers = list->mNumberBuffers < room ? list->mNumberBuffers : room;
    for (UInt32 b = 0; b < buffers; ++b) channels += static_cast<SInt32>(list->mBuffers[b].mNumberChannels);
  }
  DisposePtr(block);
  return channels;
}


// The device's name as UTF-8 (empty when it has none).
std::string DeviceName(AudioDeviceID device) {
  CFStringRef name = CopyDeviceName(device);
  if (name == nullptr) return {};
  std::string text = TBStringToUtf8(name);
  CFRelease(name);
  return text;
}

UInt32 DeviceBufferFrames(AudioDeviceID device) {
  UInt32 frames = 0;
  UInt32 size = sizeof frames;
  if (AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyBufferFrameSize, &size, &frames) != noErr) return 0;
  return frames;
}

bool DeviceIsShared(AudioDeviceID device) {
  UInt32 shared = 0;
  UInt32 size = sizeof shared;
  return AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertySharedWithOtherPrograms, &size, &shared) == noErr &&
         shared != 0;
}

// How the program sounds on a device, for the end of a sentence.
std::string PlayingOn(const std::string& device) {
  if (device == "Null Output") return "playing to the Null Output (silent)";
  return "playing to \"" + device + "\"";
}

OSStatus DevicesChanged(AudioHardwarePropertyID, void* host) {
  static_cast<Korvani*>(host)->DeviceListChanged();
  return noErr;
}

OSStatus BufferSizeChanged(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, void* host) {
  static_cast<Korvani*>(host)->DeviceBufferSizeChanged();
  return noErr;
}

// Lists the output-capable devices into a new block (null when there is none to be had).
Ptr ListOutputDevices() {
  UInt32 size = 0;
  if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != noErr) size = 0;
  Ptr all = NewPtr(size);
  if (all == nullptr) return nullptr;
  if (size > 0 && AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, all) != noErr) size = 0;
  Ptr list = NewPtrClear(GetPtrSize(all));
  if (list != nullptr) {
    const AudioDeviceID* devices = reinterpret_cast<const AudioDeviceID*>(all);
    AudioDeviceID* kept = reinterpret_cast<AudioDeviceID*>(list);
    UInt32 keptCount = 0;
    UInt32 count = size / sizeof(AudioDeviceID);
    for (UInt32 i = 0; i < count; ++i) {
      if (OutputChannelCount(devices[i]) > 0) kept[keptCount++] = devices[i];
    }
    SetPtrSize(list, keptCount * sizeof(AudioDeviceID));
    if (MemError() != noErr) {
      // The block keeps its old size: drop it and start over with one of the right size.
      Ptr exact = NewPtr(keptCount * sizeof(AudioDeviceID));
      if (exact != nullptr) std::memcpy(exact, kept, keptCount * sizeof(AudioDeviceID));
      DisposePtr(list);
      list = exact;
    }
  }
  DisposePtr(all);
  return list;
}

}  // namespace

void Korvani::BuildDeviceMenu() {
  if (mDeviceList != nullptr) {
    DisposePtr(mDeviceList);
    mDeviceList = nullptr;
  }
  // From now on the devices are followed: a JACK server that goes away or comes is told.
  if (!mFollowingDevices)
    mFollowingDevices = AudioHardwareAddPropertyListener(kAudioHardwarePropertyDevices, &DevicesChanged, this) == noErr;
  mDeviceList = ListOutputDevices();

  UInt32 entries = DeviceListCount();
  if (entries == 0) return;

  MenuRef menu = GetMenuHandle(kOutputDeviceMenuID);
  CFStringRef stored = CopyStringPref(CFSTR("name"));
  bool storedFound = false;
  if (menu != nullptr) {
    FillDeviceMenu(menu);
    for (UInt32 i = 0; stored != nullptr && i < entries; ++i) {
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
  if (menu != nullptr && stored != nullptr && !storedFound)
    ShowNotice("The audio output \"" + TBStringToUtf8(stored) + "\" is not there: " + PlayingOn(mPlayingOn) + ".");
  else if (mPlayingOn == "Null Output")
    ShowNotice("No JACK server: playing to the Null Output (silent).");
  if (stored != nullptr) CFRelease(stored);

  Boolean valid = false;
  UInt32 storedFrames =
      static_cast<UInt32>(CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kCFPreferencesCurrentApplication, &valid));
  if (valid) mBufferFramesChosen = true;
  const AudioDeviceID current = GetOutputDevice();
  // A device other programs play on keeps its own size unless one is stored: the menu shows it.
  if ((valid || current == 0 || !DeviceIsShared(current)) && storedFrames != mBufferFrames) {
    mBufferFrames = storedFrames;
    ReselectUnit();
  }
  DeviceBufferSizeChanged();
}

// Item i + 1 and command 100 + i for entry i; a nameless device still gets its item.
void Korvani::FillDeviceMenu(MenuRef menu) {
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

void Korvani::DeviceListChanged() {
  const std::string before = mPlayingOn;
  if (mDeviceList != nullptr) DisposePtr(mDeviceList);
  mDeviceList = ListOutputDevices();
  MenuRef menu = GetMenuHandle(kOutputDeviceMenuID);
  if (menu != nullptr) FillDeviceMenu(menu);

  // The stored device, when it is there, is the one played on (the toolbox takes a device that
  // went away back by itself; this is for one that was not there at the start).
  CFStringRef stored = CopyStringPref(CFSTR("name"));
  std::string wanted = stored != nullptr ? TBStringToUtf8(stored) : std::string();
  if (stored != nullptr) CFRelease(stored);
  AudioDeviceID current = GetOutputDevice();
  if (wanted.empty() && DeviceName(current) == "Null Output") {
    // Silent only because nothing else was there: a server that comes is played to, as it
    // would have been at the start.
    AudioDeviceID preferred = 0;
    UInt32 size = sizeof preferred;
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &preferred) == noErr)
      wanted = DeviceName(preferred);
  }
  if (!wanted.empty() && DeviceName(current) != wanted) {
    for (UInt32 i = 0; i < DeviceListCount(); ++i)
      if (DeviceName(DeviceListEntry(i)) == wanted) SetOutputDevice(i);
    current = GetOutputDevice();
  }
  if (menu != nullptr) CheckDeviceMenu(menu);
  mPlayingOn = DeviceName(current);

  if (mPlayingOn != before) {
    bool beforeListed = false;
    for (UInt32 i = 0; i < DeviceListCount(); ++i) beforeListed = beforeListed || DeviceName(DeviceListEntry(i)) == before;
    if (!beforeListed && !before.empty()) {
      if (mGoneDevice.empty()) mGoneDevice = before;
      ShowNotice("\"" + before + "\" has gone away: " + PlayingOn(mPlayingOn) + ".");
    } else if (mPlayingOn == mGoneDevice) {
      mGoneDevice.clear();
      ShowNotice("\"" + mPlayingOn + "\" is back: playing to it again.");
    } else {
      ShowNotice("\"" + mPlayingOn + "\" is there now: playing to it.");
    }
    // A size the user chose goes with the program to the device it plays on now.
    if (current != 0 && BufferSizeChosen()) {
      Boolean valid = false;
      const CFIndex storedFrames = CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kCFPreferencesCurrentApplication, &valid);
      if (valid && storedFrames > 0) mBufferFrames = static_cast<UInt32>(storedFrames);
      ApplyBufferSize(current);
    }
  }
  DeviceBufferSizeChanged();
}

void Korvani::DeviceBufferSizeChanged() {
  const AudioDeviceID current = GetOutputDevice();
  if (current != mListenedDevice) {
    // The listener follows the device played on.
    if (mListenedDevice != 0)
      AudioDeviceRemovePropertyListener(mListenedDevice, 0, false, kAudioDevicePropertyBufferFrameSize, &BufferSizeChanged);
    mListenedDevice = 0;
    if (current != 0 && AudioDeviceAddPropertyListener(current, 0, false, kAudioDevicePropertyBufferFrameSize,
                                                       &BufferSizeChanged, this) == noErr)
      mListenedDevice = current;
  }
  const UInt32 frames = current != 0 ? DeviceBufferFrames(current) : 0;
  if (frames != 0) mBufferFrames = frames;
  CheckBufferMenu(GetMenuHandle(kBufferSizeMenuID));
}

bool Korvani::BufferSizeChosen() {
  if (mBufferFramesChosen) return true;
  Boolean valid = false;
  CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kCFPreferencesCurrentApplication, &valid);
  return valid;
}

void Korvani::ApplyBufferSize(AudioDeviceID device) {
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
  ShowNotice("\"" + DeviceName(device) + "\" refused a buffer size of " + std::to_string(offered) + " frames" +
             (running != 0 ? "; it plays at " + std::to_string(running) + " frames." : "."));
}

void Korvani::ShowNotice(const std::string& text) {
  std::fprintf(stderr, "korvani: %s\n", text.c_str());
  if (mEditController == nullptr || mEditController->mEditWindow == nullptr) return;
  CFStringRef line = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
  if (line == nullptr) return;
  // The editor's status line shows it in place of the device, until the next notice.
  mEditController->mEditWindow->SetNotice(text.empty() ? nullptr : line);
  CFRelease(line);
}

UInt32 Korvani::DeviceListCount() const {
  if (mDeviceList == nullptr) return 0;
  return static_cast<UInt32>(GetPtrSize(mDeviceList) / sizeof(AudioDeviceID));
}

AudioDeviceID Korvani::DeviceListEntry(UInt32 index) const {
  return reinterpret_cast<const AudioDeviceID*>(mDeviceList)[index];
}

OSStatus Korvani::SetOutputDevice(UInt32 index) {
  AudioUnit outputUnit = nullptr;
  OSStatus status = AUGraphGetNodeInfo(mGraph, mOutputNode, nullptr, nullptr, nullptr, &outputUnit);
  if (status != noErr) {
    SysBeep(5);
    return status;
  }
  AudioDeviceID device = DeviceListEntry(index);
  return AudioUnitSetProperty(outputUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device,
                              sizeof(device));
}

void Korvani::CheckDeviceMenu(MenuRef menu) {
  if (menu == nullptr) return;
  AudioDeviceID current = GetOutputDevice();
  if (current == 0) return;
  for (UInt32 i = 0; i < DeviceListCount(); ++i)
    CheckMenuItem(menu, static_cast<MenuItemIndex>(i + 1), current == DeviceListEntry(i));
}

void Korvani::CheckBufferMenu(MenuRef menu) {
  if (menu == nullptr) return;
  for (int item = 1; item <= static_cast<int>(CountMenuItems(menu)); ++item) {
    MenuCommand id = 0;
    GetMenuItemCommandID(menu, static_cast<MenuItemIndex>(item), &id);
    CheckMenuItem(menu, static_cast<MenuItemIndex>(item), id >= kHostBufferCommandBase && id - kHostBufferCommandBase == mBufferFrames);
  }
}

bool Korvani::ReselectUnit() {
  // The instrument playing now is put in again (the first entry when there is none).
  ComponentDescription* desc = mCurrentDesc != nullptr ? mCurrentDesc : &mComponentList[0];
  CarryStateTo(*desc);
  mCurrentDesc = nullptr;
  bool selected = SelectUnit(desc, nullptr);
  if (mCarriedState != nullptr) {  // SelectUnit failed before it reached the new unit
    CFRelease(mCarriedState);
    mCarriedState = nullptr;
  }
  if (selected && mEditController != nullptr) mEditController->SetUnit(mUnit.load(), false);
  CheckBufferMenu(GetMenuHandle(kBufferSizeMenuID));
  return selected;
}
