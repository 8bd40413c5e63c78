// The Sound menu and its commands: Undo and Redo, presets, Save Sound, Open Sound, the listed
// sounds, Revert, the output level.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "host/HostErrors.h"
#include "host/HostMenus.h"
#include "host/Korvani.h"
#include "host/OutputLevel.h"
#include "host/PresetGroups.h"
#include "host/SoundKeeper.h"
#include "toolbox/AudioUnitProperties.h"
#include "toolbox/FileDialog.h"
#include "toolbox/PropertyList.h"
#include "toolbox/StringUtf8.h"

namespace {

// Each listed sound needs a command of its own, so the list may be no longer than their range.
constexpr size_t kMostListedSounds = kHostSoundFileCommandCount;

// The caller owns the string. It is null when the text is not valid UTF-8, which the code that
// fills the menu allows for.
CFStringRef Text(const std::string& text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

// A file name made of the sound's name: no folder separators, no leading dot.
std::string FileNameFor(const std::string& soundName) {
  std::string name;
  // Separators are replaced first and leading dots and spaces removed after that: "../A/B" becomes
  // "..-A-B" and then "-A-B". A name of nothing but dots and spaces ends up as "Untitled".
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
    // tolower is defined for the values of unsigned char, and the bytes of UTF-8 text may be
    // negative as plain char.
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

bool SoundKeeper::HandleCommand(UInt32 commandID) {
  // The subtraction is unsigned, so one comparison tests both ends of the range: were the base
  // 1000, command 999 would give 4294967295, far beyond any count. The ranges below are tested the
  // same way.
  if (commandID - kHostSoundPresetCommandBase < kHostSoundPresetCommandCount) {
    const UInt32 preset = commandID - kHostSoundPresetCommandBase;
    // A command in the range but past the end of the list does nothing, yet counts as handled.
    // This check is also what lets ChoosePreset use the number as an index.
    if (preset < mPresetNames.size()) ChoosePreset(static_cast<SInt32>(preset));
    return true;
  }
  if (commandID - kHostSoundFileCommandBase < kHostSoundFileCommandCount) {
    const UInt32 index = commandID - kHostSoundFileCommandBase;
    if (index < mListed.size()) OpenSoundFile(mListed[index].path);
    return true;
  }
  if (commandID - kHostLevelCommandBase < kHostLevelCommandCount) {
    const UInt32 index = commandID - kHostLevelCommandBase;
    if (index < OutputLevel::Choices().size()) ChooseLevel(OutputLevel::Choices()[index]);
    return true;
  }
  switch (commandID) {
    case kHostCommandUndo:
      Undo();
      return true;
    case kHostCommandRedo:
      Redo();
      return true;
    case kHostCommandSaveSound:
      SaveSound();
      return true;
    case kHostCommandOpenSound:
      OpenSound();
      return true;
    case kHostCommandRevertSound:
      RevertToSaved();
      return true;
    default:
      return false;
  }
}

void SoundKeeper::ChoosePreset(SInt32 preset) {
  const AudioUnit unit = mHost.unit();
  if (unit == nullptr) return;
  // An edit not yet taken in becomes its own step, and before is then the sound as it was just
  // ahead of the preset.
  CatchUp();
  SoundHistory::Moment before = Now();
  AUPreset chosen{preset, nullptr};
  // Without the flag, PresetChanged could take this for a preset the instrument loaded by itself
  // and record a second step for it.
  mApplying = true;
  const OSStatus status = TBSetUnitProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, chosen);
  mApplying = false;
  if (status != noErr) {
    ReportError("Korvani cannot choose the preset \"" + mPresetNames[preset] + "\": " + DescribeStatus(status) + ".");
    return;
  }
  // No saved state is given, so BecomeCurrent takes the one the unit has after loading the preset.
  BecomeCurrent(Sound{mPresetNames[preset], preset, std::string(), nullptr});
  Record("Preset " + mPresetNames[preset], std::move(before));
}

void SoundKeeper::NameUserSound() {
  const AudioUnit unit = mHost.unit();
  // A factory preset has its name from the unit, and a sound without a name has nothing to tell.
  if (unit == nullptr || mSound.preset >= 0 || mSound.name.empty()) return;
  HeldObject name = Hold(Text(mSound.name));
  const AUPreset preset{-1, static_cast<CFStringRef>(name.get())};
  // This sets the very property PresetChanged listens to.
  mApplying = true;
  TBSetUnitProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, preset);
  mApplying = false;  // an instrument that has no user presets keeps its own name for the sound
}

void SoundKeeper::SaveSound() {
  // Taken before the dialog opens: what is saved is the sound as it was when the command was
  // given, even if the instrument changes while a name is being typed.
  HeldObject state = CurrentState();
  if (state == nullptr) {
    ReportError("Korvani cannot save the sound: the instrument gives no state to save.");
    return;
  }
  // A sound that has a file is offered the same file again. Any other gets a name in the sounds
  // folder, which is made here so that the dialog has a place to start from.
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
  // "Pad" gets the extension added, while a name with a dot in it, such as "Pad.v2", stays as it
  // was typed.
  if (fileName.find('.') == std::string::npos) {
    path += kSoundFileExtension;
    fileName += kSoundFileExtension;
  }
  const size_t extension = fileName.rfind(kSoundFileExtension);
  std::string name =
      extension != std::string::npos && extension > 0 && extension + std::strlen(kSoundFileExtension) == fileName.size()
          ? fileName.substr(0, extension)
          : fileName;

  // A sound file gets the instrument, the name and the state. Preset number, path and output level
  // go into the state file, which Store writes.
  SoundDocument document;
  document.instrument = mInstrument;
  document.name = name;
  document.state = state;
  HeldObject list = Hold(CreateSoundDocumentList(document, SoundFileKind::kSound));
  CFStringRef why = nullptr;
  if (TBPropertyListWriteUserFile(list.get(), path.c_str(), &why) != noErr) {
    ReportError("Korvani cannot save the sound \"" + name + "\" to " + path + ": " + TakeText(why) + ".",
                "The sound is still there; choose another place to save it.");
    // Nothing of the keeper's has changed up to here, so after a failed write the sound keeps its
    // old name, file and edited mark.
    return;
  }
  // From here on it is a user's sound: -1 takes the mark off the factory preset it may have come
  // from.
  mSound = Sound{name, -1, path, state};
  NameUserSound();
  // The saved state and not a fresh one, so that a change made while the dialog was open shows up
  // as an edit at the next compare.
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
  // A folder that does not exist is not passed on, and the dialog gets no folder to start in.
  if (folder.empty() || stat(folder.c_str(), &info) != 0) folder.clear();
  std::vector<std::string> chosen;
  CFStringRef filter = Text(std::string("Korvani sounds (*") + kSoundFileExtension + ");;All files (*)");
  CFStringRef start = folder.empty() ? nullptr : Text(folder);
  // The callback captures nothing, so that it can be passed as a plain function; it reaches the
  // list through refCon.
  const OSStatus status = TBRunOpenFilesDialogInFolder(
      mHost.window(), CFSTR("Open Sound"), filter, start,
      [](const char* path, void* refCon) { static_cast<std::vector<std::string>*>(refCon)->push_back(path); }, &chosen);
  CFRelease(filter);
  if (start != nullptr) CFRelease(start);
  if (status != noErr || chosen.empty()) return;
  OpenSoundFile(chosen.front());
}

// From the menu, path refers to an entry of mListed. Nothing here may list the sounds anew before
// path has been used for the last time.
void SoundKeeper::OpenSoundFile(const std::string& path) {
  const std::string shown = "\"" + LastPart(path) + "\"";
  CFPropertyListRef list = nullptr;
  CFStringRef why = nullptr;
  const OSStatus status = TBPropertyListReadFile(path.c_str(), &list, &why);
  // Held at once, so that each return below lets go of the list.
  HeldObject held = Hold(list);
  std::string reason = TakeText(why);
  std::optional<SoundDocument> document;
  if (status == noErr) document = ReadSoundDocument(list, SoundFileKind::kSound, &reason);
  if (!document) {
    // When the file could be read but holds no sound, the message says so ahead of the reason;
    // when reading failed, the reason stands alone.
    ReportError("Korvani cannot open the sound " + shown + ": " + (status == noErr ? "it is not a sound file, " : "") +
                    reason + ".",
                "Nothing was changed.");
    return;
  }
  // Tested before the unit is touched, so that refusing the file leaves sound and history as they
  // were.
  if (!document->instrument.Matches(mInstrument)) {
    ReportError("The sound \"" + document->name + "\" was made for another instrument, " +
                    document->instrument.Describe() + "; it cannot be opened for " + mInstrument.Describe() + ".",
                "Nothing was changed.");
    return;
  }
  // An edit still pending is recorded first, so that undoing the opened sound brings the edit back
  // with it.
  CatchUp();
  SoundHistory::Moment before = Now();
  const OSStatus applied = ApplyState(document->state.get());
  if (applied != noErr) {
    ReportError("The instrument cannot take the sound \"" + document->name + "\": " + DescribeStatus(applied) + ".",
                "Nothing was changed.");
    return;
  }
  BecomeCurrent(Sound{document->name, -1, path, nullptr});
  Record("Open " + document->name, std::move(before));
}

void SoundKeeper::RevertToSaved() {
  // Comes before the test, because it may be what finds the sound edited.
  CatchUp();
  if (mSound.saved == nullptr || !mEdited) return;
  SoundHistory::Moment before = Now();
  const OSStatus status = ApplyState(mSound.saved.get());
  if (status != noErr) {
    ReportError("The instrument cannot go back to the saved sound \"" + mSound.name + "\": " + DescribeStatus(status) +
                ".");
    return;
  }
  // A copy keeps name, preset and file. Were the old saved state kept as well, an instrument that
  // gives its state back in a slightly different form would show as edited straight after the
  // revert.
  Sound sound = mSound;
  sound.saved = nullptr;  // taken afresh from the unit
  BecomeCurrent(std::move(sound));
  // The step makes the revert itself undoable: Undo brings the edited sound back.
  Record("Revert to Saved", std::move(before));
}

void SoundKeeper::ChooseLevel(double decibels) {
  const AudioUnit output = mHost.outputUnit ? mHost.outputUnit() : nullptr;
  const OSStatus status = OutputLevel::Apply(output, decibels);
  if (status != noErr) {
    ReportError("Korvani cannot set the output level to " + OutputLevel::Text(decibels) + ": " +
                DescribeStatus(status) + ".");
    return;
  }
  // Set once the output has taken the level, so that a refused one is neither stored nor marked.
  // The level is no part of a history step, and Undo leaves it as it is.
  mLevel = decibels;
  NoteChange();  // kept in the state file
  MarkMenu();
}

// The menu.

bool SoundKeeper::SoundsFolderChanged() {
  const std::string folder = SoundsFolder();
  struct stat info;
  // Path and modification time make the stamp. The time moves when an entry is added, removed or
  // renamed, though not when a file's contents are rewritten in place. A missing folder leaves the
  // path alone as the stamp, so its coming and going are noticed too.
  std::string stamp = folder;
  if (!folder.empty() && stat(folder.c_str(), &info) == 0)
    stamp += ":" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  if (stamp == mSoundsFolderStamp) return false;
  mSoundsFolderStamp = stamp;
  return true;
}

void SoundKeeper::ListSounds() {
  // Called for the stamp it keeps, so that the next Poll does not list the same folder again. As
  // it is taken before the listing, a file that arrives meanwhile still changes the stamp and
  // brings another listing.
  SoundsFolderChanged();  // the listing below is of the folder as it is now
  mListed.clear();
  if (!mHaveInstrument) return;
  const std::string folder = SoundsFolder();
  if (folder.empty()) return;
  std::error_code error;
  // With the error argument, a folder that is missing gives an empty range and not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string path = entry.path().string();
    const std::string name = LastPart(path);
    const size_t ext = std::strlen(kSoundFileExtension);
    // The tests on name and kind come first, since each file that passes them is read and parsed
    // in full.
    if (name.size() <= ext || name.compare(name.size() - ext, ext, kSoundFileExtension) != 0) continue;
    if (!entry.is_regular_file(error)) continue;
    CFPropertyListRef list = nullptr;
    if (TBPropertyListReadFile(path.c_str(), &list, nullptr) != noErr) continue;
    HeldObject held = Hold(list);
    std::string reason;
    std::optional<SoundDocument> document = ReadSoundDocument(list, SoundFileKind::kSound, &reason);
    if (!document || !document->instrument.Matches(mInstrument)) continue;  // not a sound for this instrument
    // A sound without a name of its own is listed under its file name, less the extension.
    mListed.push_back(ListedSound{document->name.empty() ? name.substr(0, name.size() - ext) : document->name, path});
  }
  std::sort(mListed.begin(), mListed.end(), [](const ListedSound& a, const ListedSound& b) {
    // Names that differ at most in letter case are put in order by path, so that the menu does not
    // depend on the order the folder returns them in.
    if (LessText(a.name, b.name)) return true;
    if (LessText(b.name, a.name)) return false;
    return a.path < b.path;
  });
  // Cut after sorting, so that the ones left out are the last by name and not whichever were read
  // last.
  if (mListed.size() > kMostListedSounds) mListed.resize(kMostListedSounds);
}

void SoundKeeper::BuildMenu() {
  MenuRef menu = GetMenuHandle(kSoundMenuID);
  if (menu == nullptr) return;
  // Undo and Redo come from the interface file with their keys, and stay.
  int kept = 0;
  for (MenuCommand command = 0; kept < CountMenuItems(menu); ++kept) {
    // Menu items count from 1, so item kept + 1 is the next to look at. With Undo, Redo and a
    // separator on top, the loop stops at 2, the separator makes it 3, and everything from item 4
    // on is built anew.
    GetMenuItemCommandID(menu, static_cast<MenuItemIndex>(kept + 1), &command);
    if (command != kHostCommandUndo && command != kHostCommandRedo) break;
  }
  if (kept > 0 && kept < CountMenuItems(menu)) ++kept;  // their separator
  DeleteMenuItemsAfter(menu, kept);
  auto append = [menu](const std::string& title, UInt32 command) {
    CFStringRef text = Text(title);
    if (text == nullptr) return;
    AppendMenuItemTextWithCFString(menu, text, 0, command, nullptr);
    CFRelease(text);
  };
  auto separator = [menu] { AppendMenuItemTextWithCFString(menu, CFSTR(""), kMenuItemAttrSeparator, 0, nullptr); };
  AppendPresets(menu);
  if (!mPresetNames.empty()) separator();
  append("Save Sound…", kHostCommandSaveSound);
  append("Open Sound…", kHostCommandOpenSound);
  if (!mListed.empty()) separator();
  // The command carries the index into mListed, so the menu has to be rebuilt after each new
  // listing, or an item would open the wrong sound.
  for (size_t i = 0; i < mListed.size(); ++i)
    append(mListed[i].name, kHostSoundFileCommandBase + static_cast<UInt32>(i));
  separator();
  append("Revert to Saved", kHostCommandRevertSound);
  separator();
  AppendMenuItemTextWithCFString(menu, CFSTR("Output Level"), kMenuItemAttrDisabled, 0, nullptr);
  for (size_t i = 0; i < OutputLevel::Choices().size(); ++i)
    append(OutputLevel::Text(OutputLevel::Choices()[i]), kHostLevelCommandBase + static_cast<UInt32>(i));
  // The new items come without check marks, and Revert's state has to be set again.
  MarkMenu();
}

void SoundKeeper::MarkUndoItems() {
  MenuRef menu = GetMenuHandle(kSoundMenuID);
  if (menu == nullptr) return;
  for (MenuItemIndex item = 1; item <= CountMenuItems(menu); ++item) {
    MenuCommand command = 0;
    GetMenuItemCommandID(menu, item, &command);
    if (command != kHostCommandUndo && command != kHostCommandRedo) continue;
    const bool undo = command == kHostCommandUndo;
    const std::string what = undo ? mHistory.UndoName() : mHistory.RedoName();
    const std::string verb = undo ? "Undo" : "Redo";
    // Put together from the bare verb each time, so that names do not pile up: "Undo Cutoff" goes
    // back to "Undo" when nothing is left.
    CFStringRef text = Text(what.empty() ? verb : verb + " " + what);
    if (text != nullptr) {
      SetMenuItemTextWithCFString(menu, item, text);
      CFRelease(text);
    }
    if (what.empty())
      DisableMenuItem(menu, item);
    else
      EnableMenuItem(menu, item);
  }
}

// The presets flat when there are few, else in submenus (SoundKeeper's PresetGroups.h).
void SoundKeeper::AppendPresets(MenuRef menu) {
  for (const PresetGroup& group : GroupPresets(mPresetNames, mPresetBanks)) {
    MenuRef target = menu;
    // A group without a title puts its presets straight into the Sound menu.
    if (!group.title.empty()) {
      if (CreateNewMenu(0, 0, &target) != noErr) continue;
      CFStringRef title = Text(group.title);
      AppendMenuItemTextWithCFString(menu, title ? title : CFSTR("Presets"), 0, 0, nullptr);
      if (title) CFRelease(title);
      // The item just appended is the last one, so the count is its index.
      SetMenuItemHierarchicalMenu(menu, CountMenuItems(menu), target);
      DisposeMenu(target);  // the item holds it
    }
    for (int preset : group.presets) {
      CFStringRef text = Text(mPresetNames[preset]);
      if (text == nullptr) continue;
      // The command carries the preset's number and not its place in the menu, so HandleCommand
      // needs to know nothing of the groups.
      AppendMenuItemTextWithCFString(target, text, 0, kHostSoundPresetCommandBase + static_cast<UInt32>(preset),
                                     nullptr);
      CFRelease(text);
    }
  }
}

void SoundKeeper::MarkPresets(MenuRef menu) {
  for (MenuItemIndex item = 1; item <= CountMenuItems(menu); ++item) {
    if (MenuRef submenu = GetMenuItemHierarchicalMenu(menu, item)) {
      // Presets may sit in submenus, which are gone through in the same way.
      MarkPresets(submenu);
      continue;
    }
    MenuCommand command = 0;
    GetMenuItemCommandID(menu, item, &command);
    // A sound from a file marks no preset, and neither does one whose preset is -1, since the
    // number worked out from a command in the range is not negative.
    if (command - kHostSoundPresetCommandBase < kHostSoundPresetCommandCount)
      CheckMenuItem(menu, item,
                    mSound.file.empty() && static_cast<SInt32>(command - kHostSoundPresetCommandBase) == mSound.preset);
  }
}

void SoundKeeper::MarkMenu() {
  // Comes first and looks up the menu by itself, as the names for Undo and Redo may have changed
  // along with the marks.
  MarkUndoItems();
  MenuRef menu = GetMenuHandle(kSoundMenuID);
  if (menu == nullptr) return;
  MarkPresets(menu);
  for (MenuItemIndex item = 1; item <= CountMenuItems(menu); ++item) {
    MenuCommand command = 0;
    GetMenuItemCommandID(menu, item, &command);
    if (GetMenuItemHierarchicalMenu(menu, item) != nullptr) continue;
    if (command - kHostSoundPresetCommandBase < kHostSoundPresetCommandCount) continue;  // MarkPresets's
    bool checked = false;
    // Compared with the list's length and not the whole range, because the index is used on
    // mListed next. Smaller commands wrap round to large numbers and fail the test.
    if (command - kHostSoundFileCommandBase < mListed.size())
      checked = !mSound.file.empty() && mListed[command - kHostSoundFileCommandBase].path == mSound.file;
    else if (command - kHostLevelCommandBase < OutputLevel::Choices().size())
      checked = OutputLevel::Choices()[command - kHostLevelCommandBase] == mLevel;
    CheckMenuItem(menu, item, checked);
    // Revert can be chosen while there is an edit to give up, which is what RevertToSaved itself
    // requires.
    if (command == kHostCommandRevertSound) {
      if (mEdited)
        EnableMenuItem(menu, item);
      else
        DisableMenuItem(menu, item);
    }
  }
}
