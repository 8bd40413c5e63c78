#include "host/InstrumentSlot.h"

#include <malloc.h>

#include <cstdio>

#include "framework/ThrowIfError.h"
#include "host/HostError.h"
#include "host/HostErrors.h"
#include "host/HostMenus.h"
#include "toolbox/AudioUnitProperties.h"
#include "toolbox/Preferences.h"
#include "toolbox/TerminalText.h"
#include "toolbox/StringUtf8.h"

InstrumentSlot::~InstrumentSlot() { DropCarriedState(); }

void InstrumentSlot::BuildList(const std::vector<OSType>& types) {
  mList.Build(types);
  // First and the fallback messages use entry 0 without a check, so the start ends here when it is
  // not the synthesizer.
  if (mList.Count() == 0 || !IsKorvaniSynthesizer(*mList.Entry(0))) throw HostError::NoInstrument();
}

ComponentDescription* InstrumentSlot::StartInstrument() {
  ComponentDescription* first = First();
  ComponentDescription stored{};
  std::string storedName;
  // With nothing stored there is no message and mKeepStored stays as it is, so the first entry can
  // become the stored choice.
  if (!InstrumentMenu::StoredIdentity(&stored, &storedName)) return first;
  const SInt32 index = mList.IndexOf(stored);
  if (index >= 0) return mList.Entry(index);
  const std::string what = storedName.empty() ? InstrumentIdentityText(stored)
                                              : "\"" + storedName + "\" (" + InstrumentIdentityText(stored) + ")";
  std::string why = "it is not installed any more";
  if (CFStringRef reason = TBCopyComponentUnavailableReason(&stored)) {
    why = TBStringToUtf8(reason);
    CFRelease(reason);
  }
  ReportError("The instrument chosen last, " + what + ", cannot be played: " + why + ".",
              KeptChoiceExplanation(mList.Name(0)));
  // Without this, BecomeCurrent would store the first entry's identity over the missing
  // instrument's.
  mKeepStored = true;
  return first;
}

std::string KeptChoiceExplanation(const std::string& playing) {
  return playing +
         " plays for now; the instrument chosen last stays the choice, and comes back at the next start "
         "once it can start again. Choosing an instrument from the Instrument menu replaces it.";
}

void InstrumentSlot::CreateGraph() {
  ThrowIfError(NewAUGraph(&mGraph));
  ComponentDescription output = {kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0,
                                 0};
  ThrowIfError(AUGraphNewNode(mGraph, &output, 0, nullptr, &mOutputNode));
  // Opening creates the output unit, so GetOutputUnit has one to give only after this.
  ThrowIfError(AUGraphOpen(mGraph));
  ThrowIfError(AUGraphInitialize(mGraph));
}

OSStatus InstrumentSlot::GetOutputUnit(AudioUnit* unit) const {
  return AUGraphGetNodeInfo(mGraph, mOutputNode, nullptr, nullptr, nullptr, unit);
}

AudioUnit InstrumentSlot::OutputUnit() const {
  AudioUnit output = nullptr;
  if (mGraph == nullptr || GetOutputUnit(&output) != noErr) return nullptr;
  return output;
}

// Compares identities, not pointers, so desc need not be an entry of the list.
bool InstrumentSlot::IsCurrent(const ComponentDescription& desc) const {
  return mCurrent != nullptr && SameInstrument(*mCurrent, desc);
}

std::string InstrumentSlot::CurrentName() const {
  if (mCurrent == nullptr) return "";
  const SInt32 index = mList.IndexOf(*mCurrent);
  return index >= 0 ? mList.Name(index) : "";
}

void InstrumentSlot::Stop() { ThrowIfError(AUGraphStop(mGraph)); }

void InstrumentSlot::TakeOut() {
  HandOver(nullptr);
  if (mUnitNode == 0) return;
  // If this throws, mUnitNode still names the node and a later TakeOut tries again; MIDI input has
  // already lost the unit.
  ThrowIfError(AUGraphRemoveNode(mGraph, mUnitNode));
  mUnitNode = 0;
  AUGraphUpdate(mGraph, nullptr);
  // What the instrument held goes back to the system: switching instruments does not grow the
  // process by what the allocator would otherwise keep.
  malloc_trim(0);
}

OSStatus InstrumentSlot::PutIn(ComponentDescription* desc, void* classData) {
  TakeOut();
  AUNode node = 0;
  ThrowIfError(AUGraphNewNode(mGraph, desc, 0, classData, &node));
  // Noted before the steps that can throw, so that the next TakeOut removes a node left half set
  // up. Until the store below, Unit() stays null, which tells the caller that the new instrument
  // did not get in.
  mUnitNode = node;
  ThrowIfError(AUGraphConnectNodeInput(mGraph, mUnitNode, 0, mOutputNode, 0));
  AudioUnit unit = nullptr;
  ThrowIfError(AUGraphGetNodeInfo(mGraph, mUnitNode, nullptr, nullptr, nullptr, &unit));
  // A refused state is returned, not thrown: the instrument goes in all the same.
  OSStatus carried = noErr;
  if (mCarriedState != nullptr) {
    // An instrument that has no state to take keeps its defaults; the sound keeper is told.
    carried = TBSetUnitProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, mCarriedState);
    DropCarriedState();
  }
  // The release order lets a thread that loads this handle with acquire see the connection and
  // state set up before it.
  mUnit.store(unit, std::memory_order_release);
  return carried;
}

void InstrumentSlot::BecomeCurrent(ComponentDescription* desc) {
  // Only the pointer is kept, so desc has to outlive its time as the current instrument, as list
  // entries do.
  mCurrent = desc;
  SaveUnitPrefs();
}

void InstrumentSlot::SaveUnitPrefs() const {
  if (mCurrent == nullptr || mKeepStored) return;
  SetIntegerPref(CFSTR("type"), static_cast<SInt32>(mCurrent->componentType));
  SetIntegerPref(CFSTR("subtype"), static_cast<SInt32>(mCurrent->componentSubType));
  SetIntegerPref(CFSTR("manufacturer"), static_cast<SInt32>(mCurrent->componentManufacturer));
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
}

void InstrumentSlot::CarryStateTo(const ComponentDescription& next) {
  AudioUnit old = mUnit.load();
  // Needs mCurrent, so it has to run before ForgetCurrent. On this return a state carried from
  // earlier stays in place.
  if (old == nullptr || !IsCurrent(next)) return;
  DropCarriedState();
  if (TBGetUnitProperty(old, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, mCarriedState) != noErr)
    mCarriedState = nullptr;
}

// The sound an instrument had when it was last played, given to it as it goes into the graph.
void InstrumentSlot::TakeStoredSound(const ComponentDescription& desc) {
  // The slot owns the old reference; overwriting it would leak it.
  DropCarriedState();
  mCarriedState = mHost.storedState ? mHost.storedState(desc) : nullptr;
}

void InstrumentSlot::DropCarriedState() {
  if (mCarriedState == nullptr) return;
  CFRelease(mCarriedState);
  // Cleared so that a repeated call, as from the destructor after PutIn, does not release it
  // twice.
  mCarriedState = nullptr;
}

void InstrumentSlot::FillMenu(MenuRef menu) {
  mList.Fill(menu);
  // Fill makes new items, so the check mark has to be set again after it.
  mList.Check(menu, mCurrent);
}

void InstrumentSlot::Selected(MenuRef menu) {
  if (mCurrent == nullptr) return;
  const SInt32 index = mList.IndexOf(*mCurrent);
  // Follows the same condition as SaveUnitPrefs, so that the stored name and identity belong to
  // the same instrument.
  if (index >= 0 && !mKeepStored) InstrumentMenu::StoreName(mList.Name(index));
  mList.Check(menu, mCurrent);
}
