/*
 * Lists the installed instruments, offers them in a menu and carries out the choice, both at start
 * and on a menu command. Build fills two parallel lists, entries and names, whose shared index
 * also gives the command ID. Around each switch the host puts the stored sound into mCarriedState,
 * lets SelectUnit hand it to the new unit, and drops what was not used. InstrumentSelected then
 * brings the stored name, the check mark and the window title into line with mCurrentDesc.
 */
#include "host/InstrumentMenu.h"

#include <cstdio>

#include "editor/AUEditWindow.h"
#include "editor/AUEditWindowController.h"
#include "host/HostErrors.h"
#include "host/HostMenus.h"
#include "host/Korvani.h"
#include "host/SoundKeeper.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/Preferences.h"
#include "toolbox/StringUtf8.h"

namespace {

// Flags and mask are left out: two descriptions that differ only there are the same instrument.
bool SameInstrument(const ComponentDescription& a, const ComponentDescription& b) {
  return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
         a.componentManufacturer == b.componentManufacturer;
}

std::string Code(OSType t) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((t >> shift) & 0xFF);
  return text;
}

std::string Identity(const ComponentDescription& d) {
  return "'" + Code(d.componentType) + "'/'" + Code(d.componentSubType) + "'/'" + Code(d.componentManufacturer) + "'";
}

// Returns false when the value is absent, is not a number or cannot be read as a 32-bit integer
// without loss.
bool IntegerPref(CFStringRef key, SInt32* value) {
  CFTypeRef v = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
  if (v == nullptr) return false;
  const bool ok = CFGetTypeID(v) == CFNumberGetTypeID() && CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, value);
  CFRelease(v);
  return ok;
}

const CFStringRef kInstrumentNameKey = CFSTR("instrumentName");

}  // namespace

bool IsKorvaniSynthesizer(const ComponentDescription& d) {
  return d.componentType == kAudioUnitType_MusicDevice && d.componentSubType == 'Kwvp' &&
         d.componentManufacturer == 'Kwv0';
}

std::string InstrumentWindowTitle(const std::string& instrument, bool ownSynthesizer, const std::string& program) {
  // The || binds before the ?:, so either condition gives the program's part alone.
  return ownSynthesizer || instrument.empty() ? program : instrument + " \u2014 " + program;
}

void InstrumentMenu::Build() {
  if (mBuilt) return;
  // Set before the search, so even an empty result is final. The list must not be rebuilt later,
  // because mCurrentDesc can point into it.
  mBuilt = true;
  // Zero in the subtype and manufacturer matches any value, so this finds every music device.
  ComponentDescription looking{kAudioUnitType_MusicDevice, 0, 0, 0, 0};
  std::vector<ComponentDescription> own, others;
  std::vector<std::string> ownNames, otherNames;
  for (Component c = FindNextComponent(nullptr, &looking); c != nullptr; c = FindNextComponent(c, &looking)) {
    ComponentDescription d{};
    if (GetComponentInfo(c, &d, nullptr, nullptr, nullptr) != noErr) continue;
    if (IndexOf(d) >= 0) continue;
    CFStringRef name = nullptr;
    // The identity codes serve as the name when the component gives none.
    std::string text = Identity(d);
    if (CopyComponentName(c, &name) == noErr && name != nullptr) {
      text = TBStringToUtf8(name);
      CFRelease(name);
    }
    const bool ownSynthesizer = IsKorvaniSynthesizer(d);
    // One item per identity: a second library with the same identity is not chosen anyway.
    bool seen = false;
    for (const auto& e : ownSynthesizer ? own : others) seen = seen || SameInstrument(e, d);
    if (seen) continue;
    (ownSynthesizer ? own : others).push_back(d);
    (ownSynthesizer ? ownNames : otherNames).push_back(text);
  }
  // Entries and names are joined in the same order, own synthesizer first, so that one index fits
  // both lists.
  mEntries = own;
  mEntries.insert(mEntries.end(), others.begin(), others.end());
  mNames = ownNames;
  mNames.insert(mNames.end(), otherNames.begin(), otherNames.end());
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
  // The subtraction is unsigned: an ID below the base wraps to a huge number (base - 1 gives
  // 0xFFFFFFFF) and fails the range test, so one comparison covers both ends.
  const UInt32 index = commandID - kHostInstrumentCommandBase;
  return index < mEntries.size() ? static_cast<SInt32>(index) : -1;
}

void InstrumentMenu::Fill(MenuRef menu) const {
  // With no instruments listed, the menu keeps the items it had.
  if (menu == nullptr || mEntries.empty()) return;
  DeleteMenuItemsAfter(menu, 0);
  for (size_t i = 0; i < mEntries.size(); ++i) {
    CFStringRef title = CFStringCreateWithCString(nullptr, mNames[i].c_str(), kCFStringEncodingUTF8);
    if (title == nullptr) continue;
    const MenuItemIndex item = AppendMenuItemWithTitle(menu, title);
    CFRelease(title);
    // The ID carries the entry's index, which IndexOfCommand takes out again.
    SetMenuItemCommandID(menu, item, kHostInstrumentCommandBase + static_cast<UInt32>(i));
  }
}

// Sets or clears the mark on each entry's item, so the old mark goes as the new one comes; a null
// current clears them all.
void InstrumentMenu::Check(MenuRef menu, const ComponentDescription* current) const {
  if (menu == nullptr) return;
  for (size_t i = 0; i < mEntries.size() && i < CountMenuItems(menu); ++i)
    CheckMenuItem(menu, static_cast<MenuItemIndex>(i + 1), current != nullptr && SameInstrument(mEntries[i], *current));
}

// All three codes must be readable. Otherwise it returns false and leaves both outputs untouched.
bool InstrumentMenu::StoredIdentity(ComponentDescription* description, std::string* name) {
  SInt32 type = 0, subtype = 0, manufacturer = 0;
  if (!IntegerPref(CFSTR("type"), &type) || !IntegerPref(CFSTR("subtype"), &subtype) ||
      !IntegerPref(CFSTR("manufacturer"), &manufacturer))
    return false;
  *description = {static_cast<OSType>(type), static_cast<OSType>(subtype), static_cast<OSType>(manufacturer), 0, 0};
  // A name left in the caller's string must not pass for the stored one when none is stored.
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
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
}

// --- The host's part ------------------------------------------------------------------------

ComponentDescription* Korvani::StartInstrument() {
  // The stored identity is looked up in this list, so it must exist by now; Build does nothing if
  // it has already run.
  mInstrumentMenu.Build();
  ComponentDescription* first = &mComponentList[0];
  ComponentDescription stored{};
  std::string storedName;
  if (!InstrumentMenu::StoredIdentity(&stored, &storedName)) return first;
  const SInt32 index = mInstrumentMenu.IndexOf(stored);
  if (index >= 0) return mInstrumentMenu.Entry(index);
  const std::string what = storedName.empty() ? Identity(stored) : "\"" + storedName + "\" (" + Identity(stored) + ")";
  // The fallback comes from mComponentList, a separate list, so its name has to be found by
  // identity.
  const SInt32 firstIndex = mInstrumentMenu.IndexOf(*first);
  const std::string instead = firstIndex >= 0 ? mInstrumentMenu.Name(firstIndex) : Identity(*first);
  std::fprintf(stderr, "korvani: the instrument chosen last, %s, is not installed any more; playing %s instead.\n",
               what.c_str(), instead.c_str());
  return first;
}

// The sound an instrument had when it was last played, given to it as it goes into the graph.
void Korvani::TakeStoredSound(const ComponentDescription& desc) {
  // mCarriedState owns one reference, so an unused earlier state is released before it is
  // replaced.
  if (mCarriedState != nullptr) CFRelease(mCarriedState);
  mCarriedState = mSoundKeeper != nullptr ? mSoundKeeper->TakeStoredState(desc) : nullptr;
}

// Needed after each selection, because SelectUnit can return early or throw before it uses the
// state. When the state was used, the pointer is already null and nothing happens.
void Korvani::DropCarriedState() {
  if (mCarriedState == nullptr) return;
  CFRelease(mCarriedState);
  mCarriedState = nullptr;
}

// Needs the list from BuildComponentList, whose first entry is the fallback when the stored
// instrument will not start.
void Korvani::SelectStartInstrument() {
  ComponentDescription* start = StartInstrument();
  TakeStoredSound(*start);
  try {
    SelectUnit(start, nullptr);
  } catch (...) {
    DropCarriedState();
    // The fallback itself failed, so there is nothing else to try and the caller gets the
    // exception.
    if (start == &mComponentList[0]) throw;
    ReportCurrentException("Starting the instrument chosen last");
    TakeStoredSound(mComponentList[0]);
    SelectUnit(&mComponentList[0], nullptr);
  }
  DropCarriedState();
  InstrumentSelected();
}

void Korvani::InstrumentSelected() {
  if (mCurrentDesc == nullptr) return;
  const SInt32 index = mInstrumentMenu.IndexOf(*mCurrentDesc);
  if (index >= 0) InstrumentMenu::StoreName(mInstrumentMenu.Name(index));
  mInstrumentMenu.Check(GetMenuHandle(kInstrumentMenuID), mCurrentDesc);
  UpdateWindowTitle();
}

void Korvani::BuildInstrumentMenu() {
  mInstrumentMenu.Build();
  MenuRef menu = GetMenuHandle(kInstrumentMenuID);
  mInstrumentMenu.Fill(menu);
  mInstrumentMenu.Check(menu, mCurrentDesc);
}

void Korvani::SetUpMenus() {
  XApp::SetUpMenus();
  BuildInstrumentMenu();
}

// index must lie within the list, since Entry does no range check. The result is true even when
// the change failed, because the command was handled and the failure reported.
bool Korvani::HandleInstrumentCommand(SInt32 index) {
  ComponentDescription* chosen = mInstrumentMenu.Entry(index);
  ComponentDescription* previous = mCurrentDesc;
  // Choosing the instrument that is already playing must not interrupt it or reload its sound.
  if (previous != nullptr && SameInstrument(*previous, *chosen)) return true;
  // The sound of the instrument that leaves is kept; the one that comes gets its own back.
  if (mSoundKeeper != nullptr) mSoundKeeper->Store();
  // This follows the store above, which has to happen while the old unit is still in the graph;
  // SelectUnit takes it out.
  TakeStoredSound(*chosen);
  bool selected = false;
  try {
    selected = SelectUnit(chosen, nullptr);
  } catch (...) {
    DropCarriedState();
    ReportCurrentException("Changing the instrument to " + mInstrumentMenu.Name(index));
    // The instrument before it plays on; the chosen one left nothing behind in the graph.
    if (previous != nullptr && mUnit.load() == nullptr) {
      // SelectUnit sets mCurrentDesc only near its end, so after a failure it still names the
      // previous instrument. Left so, the call below would see the same identity and return false
      // without putting anything back.
      mCurrentDesc = nullptr;
      TakeStoredSound(*previous);
      try {
        selected = SelectUnit(previous, nullptr);
      } catch (...) {
        ReportCurrentException("Putting the previous instrument back");
      }
    }
  }
  DropCarriedState();
  // selected is also true when the previous instrument was put back: that is a new unit too, and
  // the editor must be given it.
  if (selected && mEditController != nullptr) mEditController->SetUnit(mUnit.load(), false);
  InstrumentSelected();
  return true;
}

std::string Korvani::CurrentInstrumentName() const {
  if (mCurrentDesc == nullptr) return "";
  const SInt32 index = mInstrumentMenu.IndexOf(*mCurrentDesc);
  // An instrument outside the list, for instance one cut off by the size limit, has no name here.
  return index >= 0 ? mInstrumentMenu.Name(index) : "";
}
