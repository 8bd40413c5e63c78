// Output devices (menu 2) and buffer sizes (menu 3).
#include <cstddef>
#include <cstring>
#include <string>

#include "editor/AUEditWindowController.h"
#include "host/HostMenus.h"
#include "host/Korvani.h"
#include "toolbox/Memory.h"
#include "toolbox/Preferences.h"
#include "toolbox/Process.h"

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

}  // namespace

void Korvani::BuildDeviceMenu() {
  if (mDeviceList != nullptr) {
    DisposePtr(mDeviceList);
    mDeviceList = nullptr;
  }

  UInt32 size = 0;
  Ptr all = nullptr;
  if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != noErr) size = 0;
  all = NewPtr(size);
  if (all != nullptr) {
    if (size > 0 && AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, all) != noErr) size = 0;
    mDeviceList = NewPtrClear(GetPtrSize(all));
    if (mDeviceList != nullptr) {
      const AudioDeviceID* devices = reinterpret_cast<const AudioDeviceID*>(all);
      AudioDeviceID* kept = reinterpret_cast<AudioDeviceID*>(mDeviceList);
      UInt32 keptCount = 0;
      UInt32 count = size / sizeof(AudioDeviceID);
      for (UInt32 i = 0; i < count; ++i) {
        if (OutputChannelCount(devices[i]) > 0) kept[keptCount++] = devices[i];
      }
      SetPtrSize(mDeviceList, keptCount * sizeof(AudioDeviceID));
      if (MemError() != noErr) {
        // The block keeps its old size: drop it and start over with one of the right size.
        Ptr exact = NewPtr(keptCount * sizeof(AudioDeviceID));
        if (exact != nullptr) std::memcpy(exact, kept, keptCount * sizeof(AudioDeviceID));
        DisposePtr(mDeviceList);
        mDeviceList = exact;
      }
    }
    DisposePtr(all);
  }

  UInt32 entries = DeviceListCount();
  if (entries == 0) return;

  MenuRef menu = GetMenuHandle(kOutputDeviceMenuID);
  if (menu != nullptr) {
    CFStringRef stored = CopyStringPref(CFSTR("name"));
    DeleteMenuItemsAfter(menu, 0);
    for (UInt32 i = 0; i < entries; ++i) {
      CFStringRef name = CopyDeviceName(DeviceListEntry(i));
      if (name == nullptr) {
        // A nameless device still gets its item, so that item i + 1 stays entry i.
        std::string fallback = "Output device " + std::to_string(i + 1);
        CFStringRef title = CFStringCreateWithCString(kCFAllocatorDefault, fallback.c_str(), kCFStringEncodingUTF8);
        AppendMenuItemWithTitle(menu, title);
        CFRelease(title);
        SetMenuItemCommandID(menu, static_cast<MenuItemIndex>(i + 1), kHostDeviceCommandBase + i);
        continue;
      }
      AppendMenuItemWithTitle(menu, name);
      SetMenuItemCommandID(menu, static_cast<MenuItemIndex>(i + 1), kHostDeviceCommandBase + i);
      if (stored != nullptr && CFStringCompare(stored, name, 0) == kCFCompareEqualTo) SetOutputDevice(i);
      CFRelease(name);
    }
    if (stored != nullptr) CFRelease(stored);
    CheckDeviceMenu(menu);
  }

  UInt32 storedFrames =
      static_cast<UInt32>(CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kCFPreferencesCurrentApplication, nullptr));
  if (storedFrames != mBufferFrames) {
    mBufferFrames = storedFrames;
    ReselectUnit();
  }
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
