/*
 * Keeps a yes-or-no choice in the preferences and mirrors it as a menu check mark. Storing the
 * choice leaves the menu alone, so ShowMIDIFilesChangeTheSound has to run afterwards for the mark
 * to follow.
 */
#include "host/PlayerSoundChoice.h"

#include "toolbox/Menus.h"
#include "toolbox/Preferences.h"

namespace {

constexpr MenuID kPlayerMenuID = 4;

}  // namespace

bool MIDIFilesChangeTheSound() {
  Boolean valid = false;
  const CFIndex value =
      CFPreferencesGetAppIntegerValue(CFSTR("midiFilesChangeSound"), kCFPreferencesCurrentApplication, &valid);
  // A missing or unreadable entry leaves valid false and counts as off.
  return valid && value != 0;
}

void SetMIDIFilesChangeTheSound(bool on) {
  const SInt32 number = on ? 1 : 0;
  CFNumberRef value = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &number);
  CFPreferencesSetAppValue(CFSTR("midiFilesChangeSound"), value, kCFPreferencesCurrentApplication);
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
  if (value != nullptr) CFRelease(value);
}

void ShowMIDIFilesChangeTheSound() {
  MenuRef menu = GetMenuHandle(kPlayerMenuID);
  if (menu == nullptr) return;
  // Menu items count from 1; the item is found by its command, so its place may change.
  for (MenuItemIndex item = 1; item <= CountMenuItems(menu); ++item) {
    MenuCommand command = 0;
    if (GetMenuItemCommandID(menu, item, &command) == noErr && command == kHostCommandMIDIFilesChangeSound)
      CheckMenuItem(menu, item, MIDIFilesChangeTheSound());
  }
}
