#include "host/SoundKeeper.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "host/HostErrors.h"
#include "host/HostMenus.h"
#include "host/Korvani.h"
#include "toolbox/FileDialog.h"
#include "toolbox/Preferences.h"
#include "toolbox/PropertyList.h"
#include "toolbox/StringUtf8.h"

namespace {

constexpr size_t kMostListedSounds = kHostSoundFileCommandCount;

std::string TakeText(CFStringRef string) {
  if (string == nullptr) return std::string();
  std::string text = TBStringToUtf8(string);
  CFRelease(string);
  return text;
}

CFStringRef Text(const std::string& text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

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
  CFArrayRef presets = nullptr;
  UInt32 size = sizeof presets;
  if (AudioUnitGetProperty(unit, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets, &size) !=
          noErr ||
      presets == nullptr)
    return names;
  for (CFIndex i = 0; i < CFArrayGetCount(presets) && i < kHostSoundPresetCommandCount; ++i) {
    CFTypeRef name = CFArrayGetValueAtIndex(presets, i);
    names.push_back(name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()
                        ? TBStringToUtf8(static_cast<CFStringRef>(name))
                        : "Preset " + std::to_string(i + 1));
  }
  CFRelease(presets);
  return names;
}

// The unit's present preset, or -1 when it has none to tell.
SInt32 PresentPreset(AudioUnit unit, std::string* name) {
  AUPreset preset{-1, nullptr};
  UInt32 size = sizeof preset;
  if (AudioUnitGetProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &preset, &size) !=
      noErr)
    return -1;
  *name = TakeText(preset.presetName);
  return preset.presetNumber;
}

// A file name made of the sound's name: no folder separators, no leading dot.
std::string FileNameFor(const std::string& soundName) {
  std::string name;
  for (char c : soundName) name += (c == '/' || c == '\0') ? '-' : c;
  while (!name.empty() && (name[0] == '.' || name[0] == ' ')) name.erase(0, 1);
  return name.empty() ? "Untitled" : name;
}

std::string LastPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Before b, letter case aside.
bool LessText(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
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
  if (status == ioErr) problem = "cannot be read (" + reason + ")";
  else if (!document) problem = "is damaged (" + reason + ")";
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
    Warn("the instrument refused the state in its state file " + mStatePath + " (" + DescribeStatus(stateStatus) +
         ")" + (aside.empty() ? "" : "; it was moved to " + aside) + " and the instrument starts from its defaults");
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
  CFPropertyListRef state = nullptr;
  UInt32 size = sizeof state;
  if (AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size) != noErr)
    return nullptr;
  return Hold(state);
}

void SoundKeeper::Poll() {
  HeldObject state = CurrentState();
  if (state != nullptr && (mLastSeen == nullptr || !CFEqual(state.get(), mLastSeen.get()))) {
    mLastSeen = state;
    NoteChange();
  }
  const auto now = std::chrono::steady_clock::now();
  if (mDirty && (now - mLastChange >= kStoreDelay || now - mFirstChange >= kLongestStoreDelay)) Store();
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
  const OSStatus status =
      AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, sizeof state);
  mApplying = false;
  return status;
}

void SoundKeeper::PresetChanged(void* refCon, AudioUnit unit, AudioUnitPropertyID, AudioUnitScope,
                                AudioUnitElement) {
  auto* keeper = static_cast<SoundKeeper*>(refCon);
  if (keeper->mApplying || unit != keeper->mHost.unit()) return;
  // The instrument loaded a preset by itself (a program change, its own preset menu).
  std::string name;
  const SInt32 preset = PresentPreset(unit, &name);
  if (preset < 0) return;
  keeper->BecomeCurrent(Sound{name, preset, std::string(), nullptr});
}

// Commands.

bool SoundKeeper::HandleCommand(UInt32 commandID) {
  if (commandID - kHostSoundPresetCommandBase < kHostSoundPresetCommandCount) {
    const UInt32 preset = commandID - kHostSoundPresetCommandBase;
    if (preset < mPresetNames.size()) ChoosePreset(static_cast<SInt32>(preset));
    return true;
  }
  if (commandID - kHostSoundFileCommandBase < kHostSoundFileCommandCount) {
    const UInt32 index = commandID - kHostSoundFileCommandBase;
    if (index < mListed.size()) OpenSoundFile(mListed[index].path);
    return true;
  }
  switch (commandID) {
    case kHostCommandSaveSound: SaveSound(); return true;
    case kHostCommandOpenSound: OpenSound(); return true;
    case kHostCommandRevertSound: RevertToSaved(); return true;
    default: return false;
  }
}

void SoundKeeper::ChoosePreset(SInt32 preset) {
  const AudioUnit unit = mHost.unit();
  if (unit == nullptr) return;
  AUPreset chosen{preset, nullptr};
  mApplying = true;
  const OSStatus status =
      AudioUnitSetProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &chosen, sizeof chosen);
  mApplying = false;
  if (status != noErr) {
    ReportError("Korvani cannot choose the preset \"" + mPresetNames[preset] + "\": " + DescribeStatus(status) + ".");
    return;
  }
  BecomeCurrent(Sound{mPresetNames[preset], preset, std::string(), nullptr});
}

void SoundKeeper::SaveSound() {
  HeldObject state = CurrentState();
  if (state == nullptr) {
    ReportError("Korvani cannot save the sound: the instrument gives no state to save.");
    return;
  }
  std::string suggestion = mSound.file;
  if (suggestion.empty()) {
    const std::string folder = SoundsFolder();
    if (!folder.empty()) {
      std::error_code ignored;
      std::filesystem::create_directories(folder, ignored);
      suggestion = folder + "/";
    }
    suggestion += FileNameFor(mSound.name) + kSoundFileExtension;
  }
  CFStringRef title = CFSTR("Save Sound");
  CFStringRef filter = Text(std::string("Korvani sounds (*") + kSoundFileExtension + ")");
  CFStringRef suggested = Text(suggestion);
  CFStringRef chosen = nullptr;
  const OSStatus status = TBRunSaveFileDialog(mHost.window(), title, filter, suggested, &chosen);
  CFRelease(filter);
  CFRelease(suggested);
  if (status != noErr) return;  // cancelled
  std::string path = TakeText(chosen);
  std::string fileName = LastPart(path);
  if (fileName.find('.') == std::string::npos) {
    path += kSoundFileExtension;
    fileName += kSoundFileExtension;
  }
  const size_t extension = fileName.rfind(kSoundFileExtension);
  std::string name = extension != std::string::npos && extension > 0 &&
                             extension + std::strlen(kSoundFileExtension) == fileName.size()
                         ? fileName.substr(0, extension)
                         : fileName;

  SoundDocument document;
  document.instrument = mInstrument;
  document.name = name;
  document.state = state;
  HeldObject list = Hold(CreateSoundDocumentList(document, SoundFileKind::kSound));
  CFStringRef why = nullptr;
  if (TBPropertyListWriteFile(list.get(), path.c_str(), &why) != noErr) {
    ReportError("Korvani cannot save the sound \"" + name + "\" to " + path + ": " + TakeText(why) + ".",
                "The sound is still there; choose another place to save it.");
    return;
  }
  mSound = Sound{name, -1, path, state};
  mLastSeen = state;
  mEdited = false;
  NoteChange();
  ListSounds();
  BuildMenu();
  mHost.titleChanged();
}

void SoundKeeper::OpenSound() {
  std::string folder = SoundsFolder();
  struct stat info;
  if (folder.empty() || stat(folder.c_str(), &info) != 0) folder.clear();
  std::vector<std::string> chosen;
  CFStringRef filter = Text(std::string("Korvani sounds (*") + kSoundFileExtension + ");;All files (*)");
  CFStringRef start = folder.empty() ? nullptr : Text(folder);
  const OSStatus status = TBRunOpenFilesDialogInFolder(
      mHost.window(), CFSTR("Open Sound"), filter, start,
      [](const char* path, void* refCon) { static_cast<std::vector<std::string>*>(refCon)->push_back(path); },
      &chosen);
  CFRelease(filter);
  if (start != nullptr) CFRelease(start);
  if (status != noErr || chosen.empty()) return;
  OpenSoundFile(chosen.front());
}

void SoundKeeper::OpenSoundFile(const std::string& path) {
  const std::string shown = "\"" + LastPart(path) + "\"";
  CFPropertyListRef list = nullptr;
  CFStringRef why = nullptr;
  const OSStatus status = TBPropertyListReadFile(path.c_str(), &list, &why);
  HeldObject held = Hold(list);
  std::string reason = TakeText(why);
  std::optional<SoundDocument> document;
  if (status == noErr) document = ReadSoundDocument(list, SoundFileKind::kSound, &reason);
  if (!document) {
    ReportError("Korvani cannot open the sound " + shown + ": " + (status == noErr ? "it is not a sound file, " : "") +
                    reason + ".",
                "Nothing was changed.");
    return;
  }
  if (!document->instrument.Matches(mInstrument)) {
    ReportError("The sound \"" + document->name + "\" was made for another instrument, " +
                    document->instrument.Describe() + "; it cannot be opened for " + mInstrument.Describe() + ".",
                "Nothing was changed.");
    return;
  }
  const OSStatus applied = ApplyState(document->state.get());
  if (applied != noErr) {
    ReportError("The instrument cannot take the sound \"" + document->name + "\": " + DescribeStatus(applied) + ".",
                "Nothing was changed.");
    return;
  }
  BecomeCurrent(Sound{document->name, -1, path, nullptr});
}

void SoundKeeper::RevertToSaved() {
  if (mSound.saved == nullptr || !mEdited) return;
  const OSStatus status = ApplyState(mSound.saved.get());
  if (status != noErr) {
    ReportError("The instrument cannot go back to the saved sound \"" + mSound.name + "\": " + DescribeStatus(status) +
                ".");
    return;
  }
  Sound sound = mSound;
  sound.saved = nullptr;  // taken afresh from the unit
  BecomeCurrent(std::move(sound));
}

// The menu.

bool SoundKeeper::SoundsFolderChanged() {
  const std::string folder = SoundsFolder();
  struct stat info;
  std::string stamp = folder;
  if (!folder.empty() && stat(folder.c_str(), &info) == 0)
    stamp += ":" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  if (stamp == mSoundsFolderStamp) return false;
  mSoundsFolderStamp = stamp;
  return true;
}

void SoundKeeper::ListSounds() {
  SoundsFolderChanged();  // the listing below is of the folder as it is now
  mListed.clear();
  if (!mHaveInstrument) return;
  const std::string folder = SoundsFolder();
  if (folder.empty()) return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string path = entry.path().string();
    const std::string name = LastPart(path);
    const size_t ext = std::strlen(kSoundFileExtension);
    if (name.size() <= ext || name.compare(name.size() - ext, ext, kSoundFileExtension) != 0) continue;
    if (!entry.is_regular_file(error)) continue;
    CFPropertyListRef list = nullptr;
    if (TBPropertyListReadFile(path.c_str(), &list, nullptr) != noErr) continue;
    HeldObject held = Hold(list);
    std::string reason;
    std::optional<SoundDocument> document = ReadSoundDocument(list, SoundFileKind::kSound, &reason);
    if (!document || !document->instrument.Matches(mInstrument)) continue;  // not a sound for this instrument
    mListed.push_back(ListedSound{document->name.empty() ? name.substr(0, name.size() - ext) : document->name, path});
  }
  std::sort(mListed.begin(), mListed.end(), [](const ListedSound& a, const ListedSound& b) {
    if (LessText(a.name, b.name)) return true;
    if (LessText(b.name, a.name)) return false;
    return a.path < b.path;
  });
  if (mListed.size() > kMostListedSounds) mListed.resize(kMostListedSounds);
}

void SoundKeeper::BuildMenu() {
  MenuRef menu = GetMenuHandle(kSoundMenuID);
  if (menu == nullptr) return;
  DeleteMenuItemsAfter(menu, 0);
  auto append = [menu](const std::string& title, UInt32 command) {
    CFStringRef text = Text(title);
    if (text == nullptr) return;
    AppendMenuItemTextWithCFString(menu, text, 0, command, nullptr);
    CFRelease(text);
  };
  auto separator = [menu] { AppendMenuItemTextWithCFString(menu, CFSTR(""), kMenuItemAttrSeparator, 0, nullptr); };
  for (size_t i = 0; i < mPresetNames.size(); ++i)
    append(mPresetNames[i], kHostSoundPresetCommandBase + static_cast<UInt32>(i));
  if (!mPresetNames.empty()) separator();
  append("Save Sound…", kHostCommandSaveSound);
  append("Open Sound…", kHostCommandOpenSound);
  if (!mListed.empty()) separator();
  for (size_t i = 0; i < mListed.size(); ++i) append(mListed[i].name, kHostSoundFileCommandBase + static_cast<UInt32>(i));
  separator();
  append("Revert to Saved", kHostCommandRevertSound);
  MarkMenu();
}

void SoundKeeper::MarkMenu() {
  MenuRef menu = GetMenuHandle(kSoundMenuID);
  if (menu == nullptr) return;
  for (MenuItemIndex item = 1; item <= CountMenuItems(menu); ++item) {
    MenuCommand command = 0;
    GetMenuItemCommandID(menu, item, &command);
    bool checked = false;
    if (command - kHostSoundPresetCommandBase < kHostSoundPresetCommandCount)
      checked = mSound.file.empty() && static_cast<SInt32>(command - kHostSoundPresetCommandBase) == mSound.preset;
    else if (command - kHostSoundFileCommandBase < mListed.size())
      checked = !mSound.file.empty() && mListed[command - kHostSoundFileCommandBase].path == mSound.file;
    CheckMenuItem(menu, item, checked);
    if (command == kHostCommandRevertSound) {
      if (mEdited) EnableMenuItem(menu, item);
      else DisableMenuItem(menu, item);
    }
  }
}
