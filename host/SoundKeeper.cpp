/*
 * Follows the instrument's sound by comparing snapshots of its state. A difference, found by the
 * timer or just before a command, becomes a step in the history and marks the state file as out of
 * date, and Poll writes the file once the changes have settled. TakeStoredState runs before
 * InstrumentInPlace, which gives the stored sound its name and level back. mLastSeen is what the
 * unit held at the last compare, and the sound counts as edited while that differs from
 * mSound.saved. While the keeper itself sets the unit, mApplying keeps PresetChanged from
 * answering.
 */
#include "host/SoundKeeper.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/HostErrors.h"
#include "host/Korvani.h"
#include "host/OutputLevel.h"
#include "toolbox/AudioUnitProperties.h"
#include "toolbox/Preferences.h"
#include "toolbox/PropertyList.h"
#include "toolbox/StringUtf8.h"
#include "toolbox/TerminalText.h"

namespace {

std::string TimeStamp() {
  const time_t now = time(nullptr);
  tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  // UTC in fields of fixed width, so that names made with it sort by time.
  strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string InstrumentName(AudioUnit unit) {
  CFStringRef name = nullptr;
  if (CopyComponentName(GetComponentFromInstance(unit), &name) != noErr) return std::string();
  return TakeText(name);
}

// The unit's factory presets' names, or their banks (kTBAudioUnitProperty_FactoryPresetBanks).
std::vector<std::string> FactoryPresetTexts(AudioUnit unit, AudioUnitPropertyID property, const char* unnamed) {
  std::vector<std::string> names;
  TBOwnedCF<CFArrayRef> presets;
  if (TBCopyUnitProperty(unit, property, kAudioUnitScope_Global, 0, presets) != noErr || !presets) return names;
  // The index becomes a menu command, so the list stops where the range of commands ends.
  for (CFIndex i = 0; i < CFArrayGetCount(presets.get()) && i < kHostSoundPresetCommandCount; ++i) {
    CFTypeRef name = CFArrayGetValueAtIndex(presets.get(), i);
    // An entry that is no string still takes its place, because the index is the preset's number:
    // the third becomes "Preset 3" among the names and "" among the banks.
    names.push_back(name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()
                        ? TBStringToUtf8(static_cast<CFStringRef>(name))
                        : (*unnamed ? std::string(unnamed) + " " + std::to_string(i + 1) : std::string()));
  }
  return names;
}

// The unit's present preset, or -1 when it has none to tell.
SInt32 PresentPreset(AudioUnit unit, std::string* name) {
  AUPreset preset{-1, nullptr};
  // When the unit does not answer, name stays as the caller left it.
  if (TBGetUnitProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, preset) != noErr) return -1;
  *name = TakeText(preset.presetName);
  return preset.presetNumber;
}

// The number of MIDI controllers a state links to parameters.
CFIndex LinkCount(const HeldObject& state) {
  // A state that is no dictionary, or has no such list, counts as having no links.
  if (state == nullptr || CFGetTypeID(state.get()) != CFDictionaryGetTypeID()) return 0;
  CFTypeRef links = CFDictionaryGetValue(static_cast<CFDictionaryRef>(state.get()), CFSTR("MIDI controllers"));
  return links != nullptr && CFGetTypeID(links) == CFArrayGetTypeID() ? CFArrayGetCount(static_cast<CFArrayRef>(links))
                                                                      : 0;
}

std::string ParameterName(AudioUnit unit, AudioUnitParameterID id) {
  AudioUnitParameterInfo info{};
  UInt32 size = sizeof info;
  if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &size) != noErr)
    return std::string();
  std::string name = info.name;
  // The CFString name goes before the char field when the flag says there is one.
  if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) != 0 && info.cfNameString != nullptr)
    name = TakeText(info.cfNameString);
  if (info.unitName != nullptr) CFRelease(info.unitName);
  return name;
}

}  // namespace

SoundKeeper::SoundKeeper(Host host) : mHost(std::move(host)) {}

SoundKeeper::~SoundKeeper() {
  // The timer holds a bare pointer to the keeper and must not fire once it is gone.
  if (mTimer != nullptr) RemoveEventLoopTimer(mTimer);
}

std::string SoundKeeper::SoundsFolder() {
  const std::string data = TakeText(TBCopyUserDataFolderPath());
  return data.empty() ? data : data + "/sounds";
}

void SoundKeeper::Warn(const std::string& message) {
  const std::string line = "korvani: " + TBTerminalText(message) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// Moves the state file at path aside as "<file>.<suffix>-<time>"; the new name, or "" when it stayed.
std::string SoundKeeper::SetAside(const std::string& path, const std::string& suffix) {
  std::string aside = path + "." + suffix + "-" + TimeStamp();
  struct stat info;
  // rename would replace a file already there, so a free name is looked for first: a second file
  // set aside within the same second gets "-2" at the end, the next one "-3". lstat counts a link
  // that leads nowhere as taken too.
  for (int n = 2; lstat(aside.c_str(), &info) == 0; ++n)
    aside = path + "." + suffix + "-" + TimeStamp() + "-" + std::to_string(n);
  if (std::rename(path.c_str(), aside.c_str()) == 0) return aside;
  return std::string();
}

std::string SoundKeeper::StatePathFor(const InstrumentIdentity& instrument) {
  const std::string folder = TakeText(TBCopyPreferencesFolderPath());
  return folder.empty() ? folder : folder + "/" + StateFileName(instrument);
}

CFPropertyListRef SoundKeeper::TakeStoredState(const ComponentDescription& desc) {
  // The keeper goes on keeping the current instrument's sound in the current file until desc's
  // instrument is in place (InstrumentInPlace): a replacement may still fail.
  const InstrumentIdentity instrument = InstrumentIdentity::Of(desc);
  const std::string path = StatePathFor(instrument);
  // What an earlier call found is dropped first, since its instrument may not have come into
  // place.
  mHaveStored = false;
  mKeepPath.clear();
  if (path.empty()) return nullptr;

  CFPropertyListRef list = nullptr;
  CFStringRef why = nullptr;
  const OSStatus status = TBPropertyListReadFile(path.c_str(), &list, &why);
  std::string reason = TakeText(why);
  // No file is what a first start looks like: the defaults are used, without a warning.
  if (status == fnfErr) return nullptr;
  HeldObject held = Hold(list);
  std::optional<SoundDocument> document;
  if (status == noErr) document = ReadSoundDocument(list, SoundFileKind::kState, &reason);
  std::string problem;
  std::string suffix = "damaged";
  // ioErr is tested first because it leaves document empty as well. Any other failure to read or
  // understand the file counts as damage.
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
    // The caller gets a reference of its own, and mStored keeps another for InstrumentInPlace,
    // which still needs the document for the sound's name, preset and level.
    return CFRetain(mStored.state.get());
  }
  const std::string aside = SetAside(path, suffix);
  if (!aside.empty()) {
    Warn("the instrument's state file " + path + " " + problem + "; it was moved to " + aside +
         " and the instrument starts from its defaults");
  } else {
    // InstrumentInPlace compares this with the path it will store to, and then has Store leave the
    // file alone.
    mKeepPath = path;
    Warn("the instrument's state file " + path + " " + problem + " and could not be moved aside (" +
         std::strerror(errno) + "); the instrument starts from its defaults and its state is not kept");
  }
  return nullptr;
}

void SoundKeeper::InstrumentInPlace(const ComponentDescription& desc, OSStatus stateStatus) {
  const AudioUnit unit = mHost.unit();
  if (unit == nullptr) return;
  // A unit already listened to is not given the listener again, or one preset change would be
  // reported twice.
  if (unit != mListenedUnit) {
    AudioUnitAddPropertyListener(unit, kAudioUnitProperty_PresentPreset, PresetChanged, this);
    mListenedUnit = unit;
  }
  const InstrumentIdentity instrument = InstrumentIdentity::Of(desc, InstrumentName(unit));
  // Has to be worked out before mInstrument is replaced below.
  const bool sameInstrument = mHaveInstrument && instrument.Matches(mInstrument);
  mInstrument = instrument;
  mHaveInstrument = true;
  if (!sameInstrument) {
    // From now on the state written is this instrument's, to this instrument's file.
    mStatePath = StatePathFor(instrument);
    mKeepStateFile = !mStatePath.empty() && mStatePath == mKeepPath;
    // The flag spoke of the last instrument's file, and mStatePath names another one now.
    mDirty = false;
  }
  mPresetNames = FactoryPresetTexts(unit, kAudioUnitProperty_FactoryPresets, "Preset");
  mPresetBanks = FactoryPresetTexts(unit, kTBAudioUnitProperty_FactoryPresetBanks, "");
  // Names and banks belong together by index, so a list of banks with another length cannot be
  // matched to the presets and is left out.
  if (mPresetBanks.size() != mPresetNames.size()) mPresetBanks.clear();
  if (sameInstrument) {
    // The same instrument again (a new buffer size): its state came across, its sound stays.
    See(CurrentState());
    NameUserSound();
    UpdateEdited();
    BuildMenu();
    ApplyLevel();
    return;
  }
  // Another instrument: the steps taken over the last one's sound do not apply to it.
  mHistory.Clear();
  mDrag = Drag{};
  mLevel = 0;
  // The unit was given the stored state and did not take it. The file is moved aside before any
  // store could write the defaults over it; if it cannot be moved, mKeepStateFile stops Store
  // instead.
  if (mHaveStored && stateStatus != noErr) {
    mHaveStored = false;
    const std::string aside = SetAside(mStatePath, "refused");
    if (aside.empty()) mKeepStateFile = true;
    Warn("the instrument refused the state in its state file " + mStatePath + " (" + DescribeStatus(stateStatus) + ")" +
         (aside.empty() ? "" : "; it was moved to " + aside) + " and the instrument starts from its defaults");
  }
  if (mHaveStored && mStored.instrument.Matches(instrument)) {
    Sound sound{mStored.name, mStored.preset, mStored.file, mStored.savedState};
    mHaveStored = false;
    // A state file that holds no level stands for 0 dB.
    mLevel = mStored.outputLevel.value_or(0.0);
    ApplyLevel();
    See(CurrentState());
    // Without a saved state in the file, the sound counts as saved the way it came back, and so
    // starts unedited.
    if (sound.saved == nullptr) sound.saved = mLastSeen;
    mSound = std::move(sound);
    NameUserSound();
    UpdateEdited();
    ListSounds();
    BuildMenu();
    mHost.titleChanged();
    return;
  }
  std::string name;
  const SInt32 preset = PresentPreset(unit, &name);
  ApplyLevel();
  See(CurrentState());
  // Nothing was stored: the sound is the factory preset the unit reports, or has no name when the
  // number is below zero. Its present state counts as the saved one.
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
  // A second call must not install a second timer, as the destructor removes just the one in
  // mTimer.
  if (mTimer != nullptr) return;
  InstallEventLoopTimer(GetMainEventLoop(), kCompareSeconds, kCompareSeconds, NewEventLoopTimerUPP(TimerFired), this,
                        &mTimer);
}

void SoundKeeper::TimerFired(EventLoopTimerRef, void* refCon) { static_cast<SoundKeeper*>(refCon)->Poll(); }

HeldObject SoundKeeper::CurrentState() const {
  const AudioUnit unit = mHost.unit();
  // Only the unit the keeper was told is in place: one a failed replacement left in the graph
  // has its own file, and the keeper does not know it yet.
  if (unit == nullptr || unit != mListenedUnit) return nullptr;
  TBOwnedCF<CFPropertyListRef> state;
  if (TBCopyUnitProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state) != noErr) return nullptr;
  // Release gives up the wrapper's reference, so that the held object is left as its owner.
  return Hold(state.Release());
}

SoundKeeper::ParameterValues SoundKeeper::CurrentValues() const {
  ParameterValues values;
  const AudioUnit unit = mHost.unit();
  std::vector<AudioUnitParameterID> ids;
  if (unit == nullptr ||
      TBGetUnitPropertyList(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids) != noErr)
    return values;
  for (AudioUnitParameterID id : ids) {
    AudioUnitParameterValue value = 0;
    // A parameter that cannot be read is left out, and EditName takes one that it does not find in
    // the earlier list for changed.
    if (AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &value) == noErr) values.emplace_back(id, value);
  }
  return values;
}

void SoundKeeper::See(HeldObject state) {
  mLastSeen = std::move(state);
  // The values are taken along with the state, since EditName finds out what changed by comparing
  // them with the values of an earlier compare.
  mSeenValues = CurrentValues();
}

bool SoundKeeper::CatchUp() {
  HeldObject state = CurrentState();
  // A unit that gives no state is not taken for a change, and mLastSeen stays as it was.
  if (state == nullptr || (mLastSeen != nullptr && CFEqual(state.get(), mLastSeen.get()))) return false;
  // Both are copied before See overwrites mLastSeen and mSeenValues.
  const SoundHistory::Moment before = Now();
  const ParameterValues values = mSeenValues;
  See(state);
  NoteChange();
  // Changes that come one by one (a wheel's notches, a controller turned) join into one step.
  if (!mDrag.on) Record(EditName(values, before.state), before, true);
  return true;
}

void SoundKeeper::Record(const std::string& what, SoundHistory::Moment before, bool joinable) {
  // A step lacking the state on either side could not be gone back or forward to.
  if (before.state == nullptr || mLastSeen == nullptr) return;
  mHistory.Record(what, std::move(before), Now(), joinable);
  MarkUndoItems();
}

std::string SoundKeeper::EditName(const ParameterValues& before, const HeldObject& beforeState) const {
  const CFIndex links = LinkCount(beforeState), linksNow = LinkCount(mLastSeen);
  if (linksNow > links) return "Learn MIDI Controller";
  // From three links to none is "Forget All MIDI Controllers"; from three to two, or from one to
  // none, is "Forget MIDI Controller".
  if (linksNow < links) return linksNow == 0 && links > 1 ? "Forget All MIDI Controllers" : "Forget MIDI Controller";
  std::vector<AudioUnitParameterID> changed;
  for (const auto& [id, value] : mSeenValues) {
    auto old = std::find_if(before.begin(), before.end(), [id = id](const auto& entry) { return entry.first == id; });
    if (old == before.end() || old->second != value) changed.push_back(id);
  }
  // One changed parameter gives the step its name. Two or more make it "Edit"; with none changed,
  // the step is put down to the controllers if there are links.
  if (changed.size() == 1) {
    std::string name = ParameterName(mHost.unit(), changed.front());
    if (!name.empty()) return name;
  }
  return changed.empty() && links > 0 ? "MIDI Controllers" : "Edit";
}

void SoundKeeper::ViewEdit(AudioUnitParameterID, bool began) {
  if (began) {
    // A change made before the drag becomes a step of its own and stays out of the drag's.
    CatchUp();
    mDrag = Drag{true, Now(), mSeenValues};
    return;
  }
  if (!mDrag.on) {
    CatchUp();  // a change at one go: a step of its own
    return;
  }
  const Drag drag = std::move(mDrag);
  // Moving leaves the flag on as it was; were it not reset, CatchUp would take in later changes
  // without recording them.
  mDrag = Drag{};
  HeldObject state = CurrentState();
  // Takes in what changed since the last tick, so that the step ends at the control's final
  // position.
  if (state != nullptr && (mLastSeen == nullptr || !CFEqual(state.get(), mLastSeen.get()))) {
    See(state);
    NoteChange();
  }
  // Not joinable, so two drags of one control are two steps. A drag that ended where it began
  // records nothing, because before and after are the same.
  Record(EditName(drag.values, drag.before.state), drag.before);
}

void SoundKeeper::Undo() {
  // With a drag on, CatchUp would take an edit in without making the step that is to be undone.
  mDrag = Drag{};
  CatchUp();  // an edit not yet taken in is the one to undo
  const SoundHistory::Moment* target = mHistory.UndoTarget();
  if (target == nullptr) return;
  // The step changes sides once the instrument has taken the sound; when it refuses, the same step
  // can be tried again.
  if (GoTo(*target, "undo " + mHistory.UndoName())) mHistory.Undone();
  MarkUndoItems();
}

void SoundKeeper::Redo() {
  mDrag = Drag{};
  // An edit since the last Undo makes a new history: there is nothing to redo any more.
  if (CatchUp()) {
    MarkUndoItems();
    return;
  }
  const SoundHistory::Moment* target = mHistory.RedoTarget();
  if (target == nullptr) return;
  if (GoTo(*target, "redo " + mHistory.RedoName())) mHistory.Redone();
  MarkUndoItems();
}

bool SoundKeeper::GoTo(const SoundHistory::Moment& moment, const std::string& what) {
  // moment refers to a step inside the history. The copy stays good whatever happens to the
  // history while the sound is set.
  const SoundHistory::Moment to = moment;
  const OSStatus status = ApplyState(to.state.get());
  if (status != noErr) {
    ReportError("Korvani cannot " + what + ": the instrument refuses the sound (" + DescribeStatus(status) + ").",
                "The sound is as it was.");
    return false;
  }
  mSound = to.sound;
  NameUserSound();
  // Read back from the unit, so that the next compare does not take the undo itself for an edit.
  // mSound is set before this because NoteChange judges the edited mark by its saved state:
  // undoing back to that state clears the mark.
  See(CurrentState());
  NoteChange();
  MarkMenu();
  mHost.titleChanged();
  return true;
}

void SoundKeeper::ApplyLevel() {
  // The host may have given no outputUnit function at all, and calling an empty one would throw.
  const AudioUnit output = mHost.outputUnit ? mHost.outputUnit() : nullptr;
  if (output == nullptr) return;
  const OSStatus status = OutputLevel::Apply(output, mLevel);
  if (status != noErr)
    Warn("cannot set the output level to " + OutputLevel::Text(mLevel) + " (" + DescribeStatus(status) + ")");
}

void SoundKeeper::Poll() {
  // Copying and comparing the whole state is the costly part: only when something may have
  // changed it. The count is read first, so that a change made during the compare moves it again.
  UInt64 changes = 0;
  const AudioUnit unit = mHost.unit();
  // With no unit, or one that does not answer with a change count, every tick compares.
  const bool told = unit == nullptr || TBAudioUnitGetChangeCount(unit, &changes) != noErr || changes != mChangesSeen;
  // The tick is counted when the unit told of no change. At 0.25 s a tick, the eighth brings a
  // compare about two seconds after the last one.
  if (told || ++mTicksUncompared >= kTicksBetweenCompares) {
    mChangesSeen = changes;
    mTicksUncompared = 0;
    CatchUp();
  }
  const auto now = std::chrono::steady_clock::now();
  // After a single edit the file is written two seconds later. With an edit every second the first
  // limit is not reached, and the second one writes ten seconds after the first edit.
  if (mDirty && !mStoreOnlyWhenAsked && (now - mLastChange >= kStoreDelay || now - mFirstChange >= kLongestStoreDelay))
    Store();
  if (SoundsFolderChanged()) {
    ListSounds();
    BuildMenu();
  }
}

void SoundKeeper::NoteChange() {
  const auto now = std::chrono::steady_clock::now();
  // The start of the unwritten changes, which the longest delay counts from; later changes move
  // just mLastChange.
  if (!mDirty) mFirstChange = now;
  mLastChange = now;
  mDirty = true;
  UpdateEdited();
}

void SoundKeeper::UpdateEdited() {
  const bool edited = mSound.saved != nullptr && mLastSeen != nullptr && !CFEqual(mSound.saved.get(), mLastSeen.get());
  // Menu and title are left alone when the mark stays the same, so callers that changed the name
  // or the preset refresh them themselves.
  if (edited == mEdited) return;
  mEdited = edited;
  MarkMenu();
  mHost.titleChanged();
}

void SoundKeeper::BecomeCurrent(Sound sound) {
  // The unit must hold the new sound already: a sound without a saved state takes the one read
  // here as its own.
  See(CurrentState());
  if (sound.saved == nullptr) sound.saved = mLastSeen;
  mSound = std::move(sound);
  NameUserSound();
  // Cleared before NoteChange, whose UpdateEdited then finds nothing new to show; menu and title
  // follow once, below.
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
    // Stored beside the present state, so that the edited mark and Revert to Saved still work
    // after the next start.
    document.savedState = mSound.saved;
    document.state = state;
    document.outputLevel = mLevel;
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
  // A failed store leaves mDirty set and is tried again by later ticks, so the warning is given
  // once in a run.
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
  // The listener may be called while the property is being set, and would take the keeper's own
  // change for one the unit made.
  mApplying = true;
  const OSStatus status = TBSetUnitProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state);
  mApplying = false;
  return status;
}

void SoundKeeper::PresetChanged(void* refCon, AudioUnit unit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
  auto* keeper = static_cast<SoundKeeper*>(refCon);
  // A unit that has since been replaced may still report, and its preset is not the current sound.
  if (keeper->mApplying || unit != keeper->mHost.unit()) return;
  // The instrument loaded a preset by itself (a program change, its own preset menu).
  std::string name;
  const SInt32 preset = PresentPreset(unit, &name);
  // A negative number is no factory preset; what changed in the state is left to the compares.
  if (preset < 0) return;
  // No CatchUp before this: the unit already holds the preset, and a compare would record it as an
  // edit. mLastSeen still has the sound from before.
  SoundHistory::Moment before = keeper->Now();
  keeper->BecomeCurrent(Sound{name, preset, std::string(), nullptr});
  keeper->Record("Preset " + name, std::move(before));
}
