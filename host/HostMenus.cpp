// Menu and preference helpers of the host.
#include "host/HostMenus.h"

#include "toolbox/AudioHardwareProperties.h"

#include "toolbox/Preferences.h"

void DeleteMenuItemsAfter(MenuRef menu, int n) {
  while (static_cast<int>(CountMenuItems(menu)) > n) DeleteMenuItem(menu, static_cast<MenuItemIndex>(n + 1));
}

MenuItemIndex AppendMenuItemWithTitle(MenuRef menu, CFStringRef title) {
  MenuItemIndex index = static_cast<MenuItemIndex>(CountMenuItems(menu) + 1);
  // A one-character placeholder, then the real title set as plain text, so that characters
  // that menu-definition text treats specially (';', '(', a leading '-') are shown as they are.
  static const unsigned char kPlaceholder[] = {1, 'X'};
  AppendMenu(menu, kPlaceholder);
  SetMenuItemTextWithCFString(menu, index, title);
  return index;
}

void SetIntegerPref(CFStringRef key, SInt32 value) {
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
  if (number == nullptr) return;
  CFPreferencesSetAppValue(key, number, kCFPreferencesCurrentApplication);
  CFRelease(number);
}

// A string value of the preferences, or null; values of other types are not used.
CFStringRef CopyStringPref(CFStringRef key) {
  CFTypeRef value = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
  if (value == nullptr) return nullptr;
  if (CFGetTypeID(value) != CFStringGetTypeID()) {
    CFRelease(value);
    return nullptr;
  }
  return static_cast<CFStringRef>(value);
}

CFStringRef CopyDeviceName(AudioDeviceID device) {
  CFStringRef name = nullptr;
  return TBGetDeviceProperty(device, kAudioDevicePropertyDeviceNameCFString, name) == noErr ? name : nullptr;
}
