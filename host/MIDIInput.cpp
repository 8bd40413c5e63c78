// MIDI input: the client and input port, menu 1 of sources, connecting the chosen source (or
// all), and the read callback that plays every channel message through the instrument.
#include <string>

#include "framework/ThrowIfError.h"
#include "host/HostErrors.h"
#include "host/HostMenus.h"
#include "host/Korvani.h"
#include "host/MIDIParser.h"
#include "toolbox/AudioUnit.h"
#include "toolbox/Preferences.h"
#include "toolbox/StringUtf8.h"

namespace {

// The name to show for source i when it has none, so that item i + 1 still stands for it.
CFStringRef CopyFallbackSourceTitle(SInt32 index) {
  const std::string title = "MIDI source " + std::to_string(index + 1);
  return CFStringCreateWithCString(kCFAllocatorDefault, title.c_str(), kCFStringEncodingUTF8);
}

// The toolbox tells of every change of the sources on the main thread.
void MIDINotify(const MIDINotification* message, void* refCon) {
  if (message != nullptr && message->messageID == kMIDIMsgSetupChanged) static_cast<Korvani*>(refCon)->MIDISetupChanged();
}

std::string Utf8(CFStringRef text) {
  if (text == nullptr) return {};
  return TBStringToUtf8(text);
}

MenuItemIndex ItemWithCommand(MenuRef menu, MenuCommand command) {
  for (MenuItemIndex item = 1; item <= CountMenuItems(menu); ++item) {
    MenuCommand id = 0;
    if (GetMenuItemCommandID(menu, item, &id) == noErr && id == command) return item;
  }
  return 0;
}

}  // namespace

void Korvani::SetUpMIDI() {
  const SInt32 count = static_cast<SInt32>(MIDIGetNumberOfSources());
  mMIDISource = -1;
  // A stored value of another type than a string is not used as a name.
  CFStringRef stored = CopyStringPref(CFSTR("midiname"));
  // The client and its port are made with no source too: a source that comes later is taken.
  ThrowIfError(MIDIClientCreate(CFSTR("Korvani"), &MIDINotify, this, &mMIDIClient));
  ThrowIfError(MIDIInputPortCreate(mMIDIClient, CFSTR("Input Port"), &Korvani::MIDIInputProc, this, &mMIDIPort));

  MenuRef menu = GetMenuHandle(kMIDISourceMenuID);
  // No menu 1: the stored name is compared with no source, and every source is connected.
  for (SInt32 i = 0; menu != nullptr && stored != nullptr && i < count; ++i) {
    CFStringRef name = GetMIDISourceName(MIDIGetSource(static_cast<ItemCount>(i)), true);
    if (name == nullptr) continue;  // never matched against the stored name
    if (CFStringCompare(stored, name, 0) == kCFCompareEqualTo) mMIDISource = i;  // the last of that name
    CFRelease(name);
  }
  if (mMIDISource >= 0) mChosenMIDISource = Utf8(stored);
  else if (stored != nullptr) ShowNotice("The MIDI source \"" + Utf8(stored) + "\" is not there: playing from every MIDI source.");
  if (stored != nullptr) CFRelease(stored);
  if (menu != nullptr) FillMIDIMenu(menu);
  SelectMIDISource(mMIDISource, false);
  if (menu != nullptr) CheckMIDIMenu(menu);
}

// Item i + 1 and command 200 + i for source i (a nameless one gets a title of its own), then
// the item that connects every source.
void Korvani::FillMIDIMenu(MenuRef menu) {
  const SInt32 count = static_cast<SInt32>(MIDIGetNumberOfSources());
  DeleteMenuItemsAfter(menu, 0);
  for (SInt32 i = 0; i < count; ++i) {
    CFStringRef name = GetMIDISourceName(MIDIGetSource(static_cast<ItemCount>(i)), true);
    CFStringRef title = name != nullptr ? name : CopyFallbackSourceTitle(i);
    if (title == nullptr) continue;
    AppendMenuItemWithTitle(menu, title);
    SetMenuItemCommandID(menu, static_cast<MenuItemIndex>(i + 1), kHostMIDISourceCommandBase + i);
    CFRelease(title);
  }
  if (count == 0) AppendMenuItemTextWithCFString(menu, CFSTR("No MIDI sources"), kMenuItemAttrDisabled, 0, nullptr);
  AppendMenuItemTextWithCFString(menu, CFSTR(""), kMenuItemAttrSeparator, 0, nullptr);
  AppendMenuItemTextWithCFString(menu, CFSTR("All MIDI Sources"), 0, kHostCommandAllMIDISources, nullptr);
}

void Korvani::MIDISetupChanged() {
  if (mMIDIPort == 0) return;
  const SInt32 count = static_cast<SInt32>(MIDIGetNumberOfSources());
  if (mChosenMIDISource.empty()) {
    mMIDISource = -1;
    // Every source is connected, so a new one is too (a connected one is left as it is).
    for (SInt32 i = 0; i < count; ++i) {
      const MIDIEndpointRef source = MIDIGetSource(static_cast<ItemCount>(i));
      const OSStatus status = MIDIPortConnectSource(mMIDIPort, source, nullptr);
      if (status != noErr) {
        CFStringRef name = GetMIDISourceName(source, true);
        ShowNotice("Connecting the MIDI source \"" + Utf8(name) + "\" failed: " + DescribeStatus(status) + ".");
        if (name != nullptr) CFRelease(name);
      }
    }
  } else {
    // The chosen source by its name: where it is now in the list, connected again when it is back.
    const SInt32 before = mMIDISource;
    SInt32 found = kHostMIDISourceAway;
    for (SInt32 i = 0; i < count; ++i) {
      CFStringRef name = GetMIDISourceName(MIDIGetSource(static_cast<ItemCount>(i)), true);
      if (name != nullptr && Utf8(name) == mChosenMIDISource) found = i;
      if (name != nullptr) CFRelease(name);
    }
    mMIDISource = found;
    if (found != kHostMIDISourceAway) {
      const OSStatus status = MIDIPortConnectSource(mMIDIPort, MIDIGetSource(static_cast<ItemCount>(found)), nullptr);
      if (status != noErr)
        ShowNotice("Connecting the MIDI source \"" + mChosenMIDISource + "\" failed: " + DescribeStatus(status) + ".");
      else if (before == kHostMIDISourceAway)
        ShowNotice("The MIDI source \"" + mChosenMIDISource + "\" is back.");
    } else if (before != kHostMIDISourceAway) {
      ShowNotice("The MIDI source \"" + mChosenMIDISource + "\" has gone away; it is connected again when it comes back.");
    }
  }
  if (MenuRef menu = GetMenuHandle(kMIDISourceMenuID)) {
    FillMIDIMenu(menu);
    CheckMIDIMenu(menu);
  }
}

void Korvani::SelectAllMIDISources() {
  SelectMIDISource(-1, true);
  mChosenMIDISource.clear();
  CheckMIDIMenu(GetMenuHandle(kMIDISourceMenuID));
  // The choice of every source is stored as no chosen source.
  CFPreferencesSetAppValue(CFSTR("midiname"), nullptr, kCFPreferencesCurrentApplication);
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
}

OSStatus Korvani::SelectMIDISource(SInt32 index, bool disconnectPrevious) {
  const SInt32 count = static_cast<SInt32>(MIDIGetNumberOfSources());
  if (disconnectPrevious) {
    if (mMIDISource < 0) {
      for (SInt32 i = 0; i < count; ++i) MIDIPortDisconnectSource(mMIDIPort, MIDIGetSource(static_cast<ItemCount>(i)));
    } else if (mMIDISource < count) {
      MIDIPortDisconnectSource(mMIDIPort, MIDIGetSource(static_cast<ItemCount>(mMIDISource)));
    }
  }
  mMIDISource = index;
  if (index < 0) {
    for (SInt32 i = 0; i < count; ++i)
      ThrowIfError(MIDIPortConnectSource(mMIDIPort, MIDIGetSource(static_cast<ItemCount>(i)), nullptr));
  } else {
    ThrowIfError(MIDIPortConnectSource(mMIDIPort, MIDIGetSource(static_cast<ItemCount>(index)), nullptr));
  }
  return noErr;
}

CFStringRef Korvani::GetMIDISourceName(MIDIEndpointRef source, bool useConnected) {
  CFStringRef name = nullptr;
  if (source == 0) return nullptr;
  MIDIObjectRef object = source;
  if (useConnected) {
    CFDataRef data = nullptr;
    if (MIDIObjectGetDataProperty(source, kMIDIPropertyConnectionUniqueID, &data) == noErr && data != nullptr) {
      const CFIndex n = CFDataGetLength(data) / 4;
      const Byte* ids = CFDataGetBytePtr(data);
      for (CFIndex k = 0; k < n; ++k) {
        const Byte* b = ids + 4 * k;
        const auto id = static_cast<MIDIUniqueID>(static_cast<UInt32>(b[0]) << 24 | static_cast<UInt32>(b[1]) << 16 |
                                                  static_cast<UInt32>(b[2]) << 8 | static_cast<UInt32>(b[3]));
        MIDIObjectRef found = 0;
        MIDIObjectType type;
        if (MIDIObjectFindByUniqueID(id, &found, &type) == noErr) {
          object = found;
          break;
        }
      }
      CFRelease(data);
    }
  }
  MIDIObjectGetStringProperty(object, kMIDIPropertyDisplayName, &name);
  return name;
}

void Korvani::CheckMIDIMenu(MenuRef menu) {
  if (menu == nullptr) return;
  for (SInt32 i = 0; i < static_cast<SInt32>(MIDIGetNumberOfSources()); ++i)
    CheckMenuItem(menu, static_cast<MenuItemIndex>(i + 1), i == mMIDISource || mMIDISource < 0);
  if (MenuItemIndex all = ItemWithCommand(menu, kHostCommandAllMIDISources)) CheckMenuItem(menu, all, mMIDISource < 0);
}

void Korvani::MIDIInputProc(const MIDIPacketList* packets, void* refCon, void*) {
  auto* host = static_cast<Korvani*>(refCon);
  const MIDIPacket* packet = &packets->packet[0];
  for (UInt32 i = 0; i < packets->numPackets; ++i) {
    ParseMIDIPacket(host, packet);
    packet = MIDIPacketNext(packet);
  }
}

void Korvani::ParseMIDIPacket(Korvani* host, const MIDIPacket* packet) {
  // Real-time: runs on the MIDI delivery thread.
  ForEachChannelMessage(packet, [host](UInt32 status, UInt32 data1, UInt32 data2) {
    // Read anew for every message: the main thread clears it before the instrument leaves the
    // graph, and the toolbox refuses a handle that has gone in the meantime.
    const AudioUnit unit = host->mUnit.load(std::memory_order_acquire);
    if (unit != nullptr) MusicDeviceMIDIEvent(unit, status, data1, data2, 0);
  });
}
