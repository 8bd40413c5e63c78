/*
 * Collects the installed components of the requested types into two parallel vectors, descriptions
 * and display names, and looks them up by identity or by menu command. Build runs first and fixes
 * the order; from then on one index stands for the entry, its name and its command ID. Fill and
 * Check only read that list. The last choice is kept apart from it in the preferences, as three
 * integers and a name.
 */
#include "host/InstrumentMenu.h"

#include <cstdio>

#include "host/HostErrors.h"
#include "host/HostMenus.h"
#include "toolbox/AudioUnit.h"
#include "toolbox/Preferences.h"
#include "toolbox/StringUtf8.h"

namespace {

std::string Code(OSType t) { return FourCharCodeText(t); }

// False when the key is missing, is not a number or does not fit 32 bits; value is to be used only
// after true.
bool IntegerPref(CFStringRef key, SInt32* value) {
  CFTypeRef v = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
  if (v == nullptr) return false;
  const bool ok = CFGetTypeID(v) == CFNumberGetTypeID() &&
                  CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, value);
  CFRelease(v);
  return ok;
}

const CFStringRef kInstrumentNameKey = CFSTR("instrumentName");

}  // namespace

// Flags and mask are not compared, so descriptions that differ only there count as the same
// instrument.
bool SameInstrument(const ComponentDescription& a, const ComponentDescription& b) {
  return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
         a.componentManufacturer == b.componentManufacturer;
}

std::string InstrumentIdentityText(const ComponentDescription& d) {
  return "'" + Code(d.componentType) + "'/'" + Code(d.componentSubType) + "'/'" + Code(d.componentManufacturer) + "'";
}

bool IsKorvaniSynthesizer(const ComponentDescription& d) {
  return d.componentType == kAudioUnitType_MusicDevice && d.componentSubType == 'Kwvp' &&
         d.componentManufacturer == 'Kwv0';
}

// An empty instrument name also gives the program's part alone, so that no title begins with the
// dash.
std::string InstrumentWindowTitle(const std::string& instrument, bool ownSynthesizer, const std::string& program) {
  return ownSynthesizer || instrument.empty() ? program : instrument + " \u2014 " + program;
}

void InstrumentMenu::Build(const std::vector<OSType>& types) {
  // Entry hands out pointers into mEntries, and the slot keeps one as the current instrument;
  // filling the list again would leave them dangling.
  if (mBuilt) return;
  mBuilt = true;
  std::vector<ComponentDescription> own, others;
  std::vector<std::string> ownNames, otherNames;
  for (OSType type : types) {
    // Zero in the other fields matches any subtype and manufacturer.
    ComponentDescription looking{type, 0, 0, 0, 0};
    for (Component c = FindNextComponent(nullptr, &looking); c != nullptr; c = FindNextComponent(c, &looking)) {
      ComponentDescription d{};
      if (GetComponentInfo(c, &d, nullptr, nullptr, nullptr) != noErr) continue;
      if (IndexOf(d) >= 0) continue;
      CFStringRef name = nullptr;
      std::string text = InstrumentIdentityText(d);
      if (CopyComponentName(c, &name) == noErr && name != nullptr) {
        text = TBStringToUtf8(name);
        CFRelease(name);
      }
      const bool ownSynthesizer = IsKorvaniSynthesizer(d);
      // One item per identity: a second library with the same identity is not chosen anyway.
      bool seen = false;
      // Searching one list is enough: equal identities get the same answer from
      // IsKorvaniSynthesizer. The first one found stays.
      for (const auto& e : ownSynthesizer ? own : others) seen = seen || SameInstrument(e, d);
      if (seen) continue;
      (ownSynthesizer ? own : others).push_back(d);
      (ownSynthesizer ? ownNames : otherNames).push_back(text);
    }
  }
  // With K as own and A, B as others, the indexes are K 0, A 1, B 2; InstrumentSlot relies on
  // index 0.
  mEntries = own;
  mEntries.insert(mEntries.end(), others.begin(), others.end());
  mNames = ownNames;
  mNames.insert(mNames.end(), otherNames.begin(), otherNames.end());
  // Both vectors are cut to the same length, or names and entries would no longer match.
  if (mEntries.size() > kHostMaxInstruments) {
    mEntries.resize(kHostMaxInstruments);
    mNames.resize(kHostMaxInstruments);
  }
}

SInt32 InstrumentMenu::IndexOf(const ComponentDescription& description) const {
  for (size_t i = 0; i < mEntries.size(); ++i)
    if (SameInstrument(mEntries[i], description)) return static_cast<SInt32>(i);
  return -1;
}

SInt32 InstrumentMenu::IndexOfCommand(UInt32 commandID) const {
  // A command below the base wraps round to a huge unsigned number and fails the same test: base +
  // 2 gives 2, base - 1 gives 0xFFFFFFFF and so -1.
  const UInt32 index = commandID - kHostInstrumentCommandBase;
  return index < mEntries.size() ? static_cast<SInt32>(index) : -1;
}

void InstrumentMenu::Fill(MenuRef menu) const {
  if (menu == nullptr || mEntries.empty()) return;
  DeleteMenuItemsAfter(menu, 0);
  for (size_t i = 0; i < mEntries.size(); ++i) {
    CFStringRef title = CFStringCreateWithCString(nullptr, mNames[i].c_str(), kCFStringEncodingUTF8);
    if (title == nullptr) continue;
    const MenuItemIndex item = AppendMenuItemWithTitle(menu, title);
    CFRelease(title);
    // The ID comes from the entry's index, not from the item's position, so IndexOfCommand gets i
    // back.
    SetMenuItemCommandID(menu, item, kHostInstrumentCommandBase + static_cast<UInt32>(i));
  }
}

void InstrumentMenu::Check(MenuRef menu, const ComponentDescription* current) const {
  if (menu == nullptr) return;
  for (size_t i = 0; i < mEntries.size() && i < CountMenuItems(menu); ++i)
    CheckMenuItem(menu, static_cast<MenuItemIndex>(i + 1), current != nullptr && SameInstrument(mEntries[i], *current));
}

bool InstrumentMenu::StoredIdentity(ComponentDescription* description, std::string* name) {
  // The codes are stored as signed integers; the cast back to OSType restores the same bits.
  // Unless all three are there, the caller's arguments stay untouched.
  SInt32 type = 0, subtype = 0, manufacturer = 0;
  if (!IntegerPref(CFSTR("type"), &type) || !IntegerPref(CFSTR("subtype"), &subtype) ||
      !IntegerPref(CFSTR("manufacturer"), &manufacturer))
    return false;
  *description = {static_cast<OSType>(type), static_cast<OSType>(subtype), static_cast<OSType>(manufacturer), 0, 0};
  name->clear();
  if (CFStringRef stored = CopyStringPref(kInstrumentNameKey)) {
    *name = TBStringToUtf8(stored);
    CFRelease(stored);
  }
  return true;
}

void InstrumentMenu::StoreName(const std::string& name) {
  CFStringRef text = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
  if (text == nullptr) return;
  CFPreferencesSetAppValue(kInstrumentNameKey, text, kCFPreferencesCurrentApplication);
  CFRelease(text);
  // Also writes out preferences that were so far set in memory only.
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
}
