#include "host/SoundKeeper.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/HostErrors.h"
#include "host/Korvani.h"
#include "toolbox/AudioUnitProperties.h"
#include "toolbox/Preferences.h"
#include "toolbox/PropertyList.h"
#include "toolbox/StringUtf8.h"

namespace {

std::string TimeStamp() {
  const time_t now = time(nullptr);
  tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string InstrumentName(AudioUnit unit) {
  CFStringRef name = nullptr;
  if (CopyComponentName(GetComponentFromInstance(unit), &name) != noErr) return std::string();
  return TakeText(name);
}

std::vector<std::string> FactoryPresetNames(AudioUnit unit) {
  std::vector<std::string> names;
  TBOwnedCF<CFArrayRef> presets;
  if (TBCopyUnitProperty(unit, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, presets) != noErr ||
      !presets)
    return names;
  for (CFIndex i = 0; i < CFArrayGetCount(presets.get()) && i < kHostSoundPresetCommandCount; ++i) {
    CFTypeRef name = CFArrayGetValueAtIndex(presets.get(), i);
    names.push_back(name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()
                        ? TBStringToUtf8(static_cast<CFStringRef>(name))
                        : "Preset " + std::to_string(i + 1));
  }
  return names;
}

// The unit's present preset, or -1 when it has none to tell.
SInt32 PresentPreset(AudioUnit unit, std::string* name) {
  AUPreset preset{-1, nullptr};
  if (TBGetUnitProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, preset) != noErr) return -1;
  *name = TakeText(preset.presetName);
  return preset.presetNumber;
}

}  // namespace

SoundKeeper::SoundKeeper(Host host) : mHost(std::move(host)) {}

SoundKeeper::~SoundKeeper() {
  if (mTimer != nullptr) RemoveEventLoopTimer(mTimer);
}

std::string SoundKeeper::SoundsFolder() {
  const std::string data = TakeText(TBCopyUserDataFolderPath());
  return data.empty() ? data : data + "/sounds";
}

void SoundKeeper::Warn(const std::string& message) {
  const std::string line = "korvani: " + message + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// Moves the state file aside as "<file>.<suffix>-<time>"; the new name, or "" when it stayed.
std::string SoundKeeper::SetAside(const std::string& suffix) {
  std::string aside = mStatePath + "." + suffix + "-" + TimeStamp();
  struct stat info;
  for (int n = 2; lstat(aside.c_str(), &info) == 0; ++n)
    aside = mStatePath + "." + suffix + "-" + TimeStamp() + "-" + std::to_string(n);
  if (std::rename(mStatePath.c_str(), aside.c_str()) == 0) return aside;
  mKeepStateFile = true;
  return std::string();
}

CFPropertyListRef SoundKeeper::TakeStoredState(const ComponentDescription& desc) {
  const InstrumentIdentity instrument = InstrumentIdentity::Of(desc);
  const std::string folder = TakeText(TBCopyPreferencesFolderPath());
  mStatePath = folder.empty() ? folder : folder + "/" + StateFileName(instrument);
  mHaveStored = false;
  mKeepStateFile = false;
  if (mStatePath.empty()) return nullptr;

  CFPropertyListRef list = nullptr;
  CFStringRef why = nullptr;
  const OSStatus status = TBPropertyListReadFile(mStatePath.c_str(), &list, &why);
  std::string reason = TakeText(why);
  if (status == fnfErr) return nullptr;
  HeldObject held = Hold(list);
  std::optional<SoundDocument> document;
  if (status == noErr) document = ReadSoundDocument(list, SoundFileKind::kState, &reason);
  std::string problem;
  std::string suffix = "damaged";
  if (status == ioErr)
    problem = "cannot be read (" + reason + ")";
  else if (!document)
    problem = "is damaged (" + reason + ")";
  else if (!document->instrument.Matches(instrument)) {
    problem = "holds the state of another instrument, " + document->instrument.Describe();
    suffix = "other-instrument";
  }
  if (problem.empty()) {
    mStored = std::move(*document);
    mHaveStored = true;
    return CFRetain(mStored.state.get());
  }
  const std::string aside = SetAside(suffix);
  if (!aside.empty())
    Warn("the instrument's state file " + mStatePath + " " + problem + "; it was moved to " + aside +
         " and the instrument starts from its defaults");
  else
    Warn("the instrument's state file " + mStatePath + " " + problem + " and could not be moved aside (" +
         std::strerror(errno) + "); the instrument starts from its defaults and its state is not kept");
  return nullptr;
}

void SoundKeeper::InstrumentInPlace(const ComponentDescription& desc, OSStatus stateStatus) {
  const AudioUnit unit = mHost.unit();
  if (unit == nullptr) return;
  if (unit != mListenedUnit) {
    AudioUnitAddPropertyListener(unit, kAudioUnitProperty_PresentPreset, PresetChanged, this);
    mListenedUnit = unit;
  }
  const InstrumentIdentity instrument = InstrumentIdentity::Of(desc, InstrumentName(unit));
  const bool sameInstrument = mHaveInstrument && instrument.Matches(mInstrument);
  mInstrument = instrument;
  mHaveInstrument = true;
  mPresetNames = FactoryPresetNames(unit);
  if (sameInstrument) {
    // The same instrument again (a new buffer size): its state came across, its sound stays.
    mLastSeen = CurrentState();
    UpdateEdited();
    BuildMenu();
    return;
  }
  if (mHaveStored && stateStatus != noErr) {
    mHaveStored = false;
    const std::string aside = SetAside("refused");
    Warn("the instrument refused the state in its state file " + mStatePath + " (" + DescribeStatus(stateStatus) + ")" +
         (aside.empty() ? "" : "; it was moved to " + aside) + " and the instrument starts from its defaults");
  }
  if (mHaveStored && mStored.instrument.Matches(instrument)) {
    Sound sound{mStored.name, mStored.preset, mStored.file, mStored.savedState};
    mHaveStored = false;
    mLastSeen = CurrentState();
    if (sound.saved == nullptr) sound.saved = mLastSeen;
    mSound = std::move(sound);
    UpdateEdited();
    ListSounds();
    BuildMenu();
    mHost.titleChanged();
    return;
  }
  std::string name;
  const SInt32 preset = PresentPreset(unit, &name);
  mLastSeen = CurrentState();
  mSound = Sound{preset >= 0 ? name : std::string(), preset, std::string(), mLastSeen};
  UpdateEdited();
  ListSounds();
  BuildMenu();
  mHost.titleChanged();
}

void SoundKeeper::MenusInstalled() {
  ListSounds();
  BuildMenu();
}

void SoundKeeper::StartUpdates() {
  if (mTimer != nullptr) return;
  InstallEventLoopTimer(GetMainEventLoop(), kCompareSeconds, kCompareSeconds, NewEventLoopTimerUPP(TimerFired), this,
                        &mTimer);
}

void SoundKeeper::TimerFired(EventLoopTimerRef, void* refCon) { static_cast<SoundKeeper*>(refCon)->Poll(); }

HeldObject SoundKeeper::CurrentState() const {
  const AudioUnit unit = mHost.unit();
  if (unit == nullptr) return nullptr;
  TBOwnedCF<CFPropertyListRef> state;
  if (TBCopyUnitProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state) != noErr) return nullptr;
  return Hold(state.Release());
}

void SoundKeeper::Poll() {
  HeldObject state = CurrentState();
  if (state != nullptr && (mLastSeen == nullptr || !CFEqual(state.get(), mLastSeen.get()))) {
    mLastSeen = state;
    NoteChange();
  }
  const auto now = std::chrono::steady_clock::now();
  if (mDirty && !mStoreOnlyWhenAsked && (now - mLastChange >= kStoreDelay || now - mFirstChange >= kLongestStoreDelay))
    Store();
  if (SoundsFolderChanged()) {
    ListSounds();
    BuildMenu();
  }
}

void SoundKeeper::NoteChange() {
  const auto now = std::chrono::steady_clock::now();
  if (!mDirty) mFirstChange = now;
  mLastChange = now;
  mDirty = true;
  UpdateEdited();
}

void SoundKeeper::UpdateEdited() {
  const bool edited = mSound.saved != nullptr && mLastSeen != nullptr && !CFEqual(mSound.saved.get(), mLastSeen.get());
  if (edited == mEdited) return;
  mEdited = edited;
  MarkMenu();
  mHost.titleChanged();
}

void SoundKeeper::BecomeCurrent(Sound sound) {
  mLastSeen = CurrentState();
  if (sound.saved == nullptr) sound.saved = mLastSeen;
  mSound = std::move(sound);
  mEdited = false;
  NoteChange();
  MarkMenu();
  mHost.titleChanged();
}

bool SoundKeeper::Store() {
  if (mStatePath.empty() || !mHaveInstrument) return false;
  std::string reason;
  if (mKeepStateFile) {
    reason = "a file in its place could not be moved aside";
  } else if (HeldObject state = CurrentState()) {
    SoundDocument document;
    document.instrument = mInstrument;
    document.name = mSound.name;
    document.preset = mSound.preset;
    document.file = mSound.file;
    document.savedState = mSound.saved;
    document.state = state;
    HeldObject list = Hold(CreateSoundDocumentList(document, SoundFileKind::kState));
    CFStringRef why = nullptr;
    if (TBPropertyListWriteFile(list.get(), mStatePath.c_str(), &why) == noErr) {
      mDirty = false;
      return true;
    }
    reason = TakeText(why);
  } else {
    return false;  // the instrument has no state to keep
  }
  if (!mWarnedStore) {
    mWarnedStore = true;
    Warn("cannot store the instrument's state in " + mStatePath + " (" + reason +
         "); the sound will not come back by itself at the next start");
  }
  return false;
}

std::string SoundKeeper::TitlePart() const {
  if (mSound.name.empty()) return std::string();
  return mEdited ? mSound.name + " — edited" : mSound.name;
}

OSStatus SoundKeeper::ApplyState(CFPropertyListRef state) {
  const AudioUnit unit = mHost.unit();
  if (unit == nullptr) return badComponentInstance;
  mApplying = true;
  const OSStatus status = TBSetUnitProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state);
  mApplying = false;
  return status;
}

void SoundKeeper::PresetChanged(void* refCon, AudioUnit unit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
  auto* keeper = static_cast<SoundKeeper*>(refCon);
  if (keeper->mApplying || unit != keeper->mHost.unit()) return;
  // The instrument loaded a preset by itself (a program change, its own preset menu).
  std::string name;
  const SInt32 preset = PresentPreset(unit, &name);
  if (preset < 0) return;
  keeper->BecomeCurrent(Sound{name, preset, std::string(), nullptr});
}
