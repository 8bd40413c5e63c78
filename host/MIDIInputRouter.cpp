#include "host/MIDIInputRouter.h"

#include <cstddef>
#include <string>

#include "framework/ThrowIfError.h"
#include "host/HostCommands.h"
#include "host/HostErrors.h"
#include "host/HostMenus.h"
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
  if (message != nullptr && message->messageID == kMIDIMsgSetupChanged)
    static_cast<MIDIInputRouter*>(refCon)->MIDISetupChanged();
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

// A list of one packet, stamped 0 (now), holding the given bytes.
struct OnePacket {
  UInt32 numPackets = 1;
  MIDITimeStamp timeStamp = 0;
  UInt16 length = 0;
  Byte data[256];
} __attribute__((packed));
static_assert(sizeof(OnePacket) == sizeof(MIDIPacketList) &&
                  offsetof(OnePacket, timeStamp) == offsetof(MIDIPacketList, packet),
              "OnePacket is laid out as a packet list of one packet");

}  // namespace

MIDIInputRouter::MIDIInputRouter(Host host) : mHost(std::move(host)) {}

void MIDIInputRouter::SetUpMIDI() {
  const SInt32 count = static_cast<SInt32>(MIDIGetNumberOfSources());
  mMIDISource = -1;
  // A stored value of another type than a string is not used as a name.
  CFStringRef stored = CopyStringPref(CFSTR("midiname"));
  // The client and its port are made with no source too: a source that comes later is taken.
  ThrowIfError(MIDIClientCreate(CFSTR("Korvani"), &MIDINotify, this, &mMIDIClient));
  ThrowIfError(
      MIDIInputPortCreate(mMIDIClient, CFSTR("Input Port"), &MIDIInputRouter::MIDIInputProc, this, &mMIDIPort));

  MenuRef menu = GetMenuHandle(kMIDISourceMenuID);
  // No menu 1: the stored name is compared with no source, and every source is connected.
  for (SInt32 i = 0; menu != nullptr && stored != nullptr && i < count; ++i) {
    CFStringRef name = GetMIDISourceName(MIDIGetSource(static_cast<ItemCount>(i)), true);
    if (name == nullptr) continue;  // never matched against the stored name
    if (CFStringCompare(stored, name, 0) == kCFCompareEqualTo) mMIDISource = i;  // the last of that name
    CFRelease(name);
  }
  if (mMIDISource >= 0)
    mChosenMIDISource = Utf8(stored);
  else if (stored != nullptr)
    mHost.notice("The MIDI source \"" + Utf8(stored) + "\" is not there: playing from every MIDI source.");
  if (stored != nullptr) CFRelease(stored);
  if (menu != nullptr) FillMIDIMenu(menu);
  SelectMIDISource(mMIDISource, false);
  if (menu != nullptr) CheckMIDIMenu(menu);
}

// Item i + 1 and command 200 + i for source i (a nameless one gets a title of its own), then
// the item that connects every source.
void MIDIInputRouter::FillMIDIMenu(MenuRef menu) const {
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

void MIDIInputRouter::MIDISetupChanged() {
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
        mHost.notice("Connecting the MIDI source \"" + Utf8(name) + "\" failed: " + DescribeStatus(status) + ".");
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
        mHost.notice("Connecting the MIDI source \"" + mChosenMIDISource + "\" failed: " + DescribeStatus(status) +
                     ".");
      else if (before == kHostMIDISourceAway)
        mHost.notice("The MIDI source \"" + mChosenMIDISource + "\" is back.");
    } else if (before != kHostMIDISourceAway) {
      mHost.notice("The MIDI source \"" + mChosenMIDISource +
                   "\" has gone away; it is connected again when it comes back.");
    }
  }
  if (MenuRef menu = GetMenuHandle(kMIDISourceMenuID)) {
    FillMIDIMenu(menu);
    CheckMIDIMenu(menu);
  }
}

void MIDIInputRouter::SelectAllMIDISources() {
  SelectMIDISource(-1, true);
  mChosenMIDISource.clear();
  CheckMIDIMenu(GetMenuHandle(kMIDISourceMenuID));
  // The choice of every source is stored as no chosen source.
  CFPreferencesSetAppValue(CFSTR("midiname"), nullptr, kCFPreferencesCurrentApplication);
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
}

OSStatus MIDIInputRouter::SelectMIDISource(SInt32 index, bool disconnectPrevious) {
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

CFStringRef MIDIInputRouter::GetMIDISourceName(MIDIEndpointRef source, bool useConnected) {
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

void MIDIInputRouter::CheckMIDIMenu(MenuRef menu) const {
  if (menu == nullptr) return;
  for (SInt32 i = 0; i < static_cast<SInt32>(MIDIGetNumberOfSources()); ++i)
    CheckMenuItem(menu, static_cast<MenuItemIndex>(i + 1), i == mMIDISource || mMIDISource < 0);
  if (MenuItemIndex all = ItemWithCommand(menu, kHostCommandAllMIDISources)) CheckMenuItem(menu, all, mMIDISource < 0);
}

void MIDIInputRouter::MIDIInputProc(const MIDIPacketList* packets, void* refCon, void*) {
  const std::atomic<AudioUnit>& unit = *static_cast<MIDIInputRouter*>(refCon)->mHost.unit;
  const MIDIPacket* packet = &packets->packet[0];
  for (UInt32 i = 0; i < packets->numPackets; ++i) {
    ParseMIDIPacket(unit, packet);
    packet = MIDIPacketNext(packet);
  }
}

void MIDIInputRouter::ParseMIDIPacket(const std::atomic<AudioUnit>& unit, const MIDIPacket* packet) {
  // Real-time: runs on the MIDI delivery thread.
  ForEachChannelMessage(packet, [&unit](UInt32 status, UInt32 data1, UInt32 data2) {
    // Read anew for every message: the main thread clears it before the instrument leaves the
    // graph, and the toolbox refuses a handle that has gone in the meantime.
    const AudioUnit instrument = unit.load(std::memory_order_acquire);
    if (instrument != nullptr) MusicDeviceMIDIEvent(instrument, status, data1, data2, 0);
  });
}

void MIDIInputRouter::HandleMIDISourceCommand(UInt32 index) {
  SelectMIDISource(static_cast<SInt32>(index), true);
  CheckMIDIMenu(GetMenuHandle(kMIDISourceMenuID));
  CFStringRef name = GetMIDISourceName(MIDIGetSource(index), true);
  mChosenMIDISource = name != nullptr ? TBStringToUtf8(name) : std::string();
  if (name != nullptr) {
    CFPreferencesSetAppValue(CFSTR("midiname"), name, kCFPreferencesCurrentApplication);
    CFRelease(name);
    CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
  }
}

void MIDIInputRouter::Deliver(const MIDIPacketList* packets) { TBMIDIDeliverPacketList(&MIDIInputProc, this, packets); }

void MIDIInputRouter::PlayMessage(UInt8 status, UInt8 data1, UInt8 data2) {
  OnePacket list;
  list.data[0] = status;
  list.data[1] = data1;
  list.data[2] = data2;
  list.length = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
  Deliver(reinterpret_cast<const MIDIPacketList*>(&list));
}

void MIDIInputRouter::AllNotesOff() {
  // One packet, so that all of it takes effect at the same frame.
  OnePacket list;
  UInt16 n = 0;
  for (Byte channel = 0; channel < 16; ++channel) {
    for (Byte controller : {Byte{120}, Byte{123}, Byte{121}, Byte{64}}) {
      list.data[n++] = static_cast<Byte>(0xB0 | channel);
      list.data[n++] = controller;
      list.data[n++] = 0;
    }
  }
  list.length = n;
  Deliver(reinterpret_cast<const MIDIPacketList*>(&list));
}
