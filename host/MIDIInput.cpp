// MIDI input: the client and input port, menu 1 of sources, connecting the chosen source (or
// all), and the read callback that plays every channel message through the instrument.
#include <string>

#include "framework/ThrowIfError.h"
#include "host/HostMenus.h"
#include "host/Korvani.h"
#include "host/MIDIParser.h"
#include "toolbox/AudioUnit.h"
#include "toolbox/Preferences.h"

namespace {

// The name to show for source i when it has none, so that item i + 1 still stands for it.
CFStringRef CopyFallbackSourceTitle(SInt32 index) {
  const std::string title = "MIDI source " + std::to_string(index + 1);
  return CFStringCreateWithCString(kCFAllocatorDefault, title.c_str(), kCFStringEncodingUTF8);
}

}  // namespace

void Korvani::SetUpMIDI() {
  const ItemCount available = MIDIGetNumberOfSources();
  const SInt32 count = static_cast<SInt32>(available);
  if (count <= 0) return;
  mMIDISource = -1;
  // A stored value of another type than a string is not used as a name.
  CFStringRef stored = CopyStringPref(CFSTR("midiname"));
  ThrowIfError(MIDIClientCreate(CFSTR("Korvani"), nullptr, nullptr, &mMIDIClient));
  ThrowIfError(MIDIInputPortCreate(mMIDIClient, CFSTR("Input Port"), &Korvani::MIDIInputProc, this, &mMIDIPort));

  MenuRef menu = GetMenuHandle(kMIDISourceMenuID);
  if (menu != nullptr) {
    DeleteMenuItemsAfter(menu, 0);
    for (SInt32 i = 0; i < count; ++i) {
      CFStringRef name = GetMIDISourceName(MIDIGetSource(static_cast<ItemCount>(i)), true);
      // A nameless source still gets its item, so item i + 1 and command 200 + i stay source i.
      // It is never matched against the stored name.
      CFStringRef title = name != nullptr ? name : CopyFallbackSourceTitle(i);
      if (title == nullptr) continue;
      AppendMenuItemWithTitle(menu, title);
      SetMenuItemCommandID(menu, static_cast<MenuItemIndex>(i + 1), kHostMIDISourceCommandBase + i);
      if (name != nullptr && stored != nullptr && CFStringCompare(stored, name, 0) == kCFCompareEqualTo)
        mMIDISource = i;
      CFRelease(title);
    }
  }
  if (stored != nullptr) CFRelease(stored);
  SelectMIDISource(mMIDISource, false);
  if (menu != nullptr) CheckMIDIMenu(menu);
}

OSStatus Korvani::SelectMIDISource(SInt32 index, bool disconnectPrevious) {
  const SInt32 count = static_cast<SInt32>(MIDIGetNumberOfSources());
  if (disconnectPrevious) {
    if (mMIDISource < 0) {
      for (SInt32 i = 0; i < count; ++i) MIDIPortDisconnectSource(mMIDIPort, MIDIGetSource(static_cast<ItemCount>(i)));
    } else {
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
  for (SInt32 i = 0; i < static_cast<SInt32>(MIDIGetNumberOfSources()); ++i)
    CheckMenuItem(menu, static_cast<MenuItemIndex>(i + 1), i == mMIDISource || mMIDISource < 0);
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
