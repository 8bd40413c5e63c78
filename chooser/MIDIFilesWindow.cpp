/*
 * Runs the window around the file list and keeps the list in the preferences. Paths from the
 * preferences, the dialog or a caller all pass through AddPaths, which resolves them, drops
 * duplicates and hands the rest to the chooser. The chooser reports back through two handlers: a
 * changed list is written out by RememberList, and a chosen file's path is stored by itself.
 * Playback goes the other way: ShowPlayer sets buttons and slider from a PlayerState, and
 * ValueChanged turns a slider move into a fraction for the seek handler.
 */
#include "chooser/MIDIFilesWindow.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "chooser/MIDIFileChooser.h"
#include "toolbox/Controls.h"
#include "toolbox/FileDialog.h"
#include "toolbox/Preferences.h"
#include "toolbox/StringUtf8.h"

namespace {

// Set only by Open and cleared by the destructor, so a window made directly with new never shows
// up here.
MIDIFilesWindow* gOpenWindow = nullptr;

constexpr ControlID kStatusTextID{'stat', 1};
constexpr ControlID kPositionTextID{'stat', 2};
constexpr OSType kSliderSignature = 'seek';
// The listed files' paths, one per line: text, or bytes when a name is not UTF-8 (Linux file
// names are bytes), so that no name is lost.
const char* const kListPreference = "midiFiles";
// The path of the file chosen last.
const char* const kChosenPreference = "midiFileLoaded";

// The file's absolute path without links, or empty when path names no regular file.
std::string FilePath(const std::string& path) {
  // stat and realpath both follow links, so a link to a regular file counts and yields its
  // target's path. Different spellings of one file thus become one string, which the duplicate
  // test in AddPaths relies on.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

std::string StringPreference(const char* name) {
  CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
  CFTypeRef value = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
  CFRelease(key);
  if (value == nullptr) return {};
  std::string text;
  // The stored value may be of another type than expected; it then reads as empty. The value is a
  // copy owned here, so it is released in either case.
  if (CFGetTypeID(value) == CFStringGetTypeID()) text = TBStringToUtf8(static_cast<CFStringRef>(value));
  CFRelease(value);
  return text;
}

// The list's text as stored: a string, or the bytes of a list with a name that is not UTF-8.
std::string ListPreferenceBytes() {
  CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, kListPreference, kCFStringEncodingUTF8);
  CFTypeRef value = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
  CFRelease(key);
  if (value == nullptr) return {};
  std::string text;
  if (CFGetTypeID(value) == CFStringGetTypeID()) {
    text = TBStringToUtf8(static_cast<CFStringRef>(value));
  } else if (CFGetTypeID(value) == CFDataGetTypeID()) {
    const auto data = static_cast<CFDataRef>(value);
    // The bytes carry no terminating zero, so the length has to come from the data object.
    text.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), static_cast<size_t>(CFDataGetLength(data)));
  }
  CFRelease(value);
  return text;
}

void SetStringPreference(const char* name, const std::string& text) {
  CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
  CFStringRef value = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
  // Text that is not valid UTF-8 makes no CFString; nothing is written then, and the earlier value
  // stays.
  if (key != nullptr && value != nullptr) {
    CFPreferencesSetAppValue(key, value, kCFPreferencesCurrentApplication);
    CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
  }
  if (value != nullptr) CFRelease(value);
  if (key != nullptr) CFRelease(key);
}

std::vector<std::string> RememberedPaths() {
  std::vector<std::string> paths;
  {
    const std::string text = ListPreferenceBytes();
    size_t start = 0;
    // Takes "a\nb\n" apart as "a" (0 to 1) and "b" (2 to 3); start is then 4, the size, and the
    // loop ends. Empty lines are skipped, and a last line without a line break still counts.
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) paths.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  return paths;
}

void SetText(WindowRef window, const ControlID& id, const std::string& text) {
  ControlRef control = nullptr;
  // A nib without this control is accepted: the text is simply not shown.
  if (GetControlByID(window, &id, &control) != noErr) return;
  CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
  if (string == nullptr) return;
  SetControlTitleWithCFString(control, string);
  CFRelease(string);
}

// Called by the dialog for a chosen file; refCon is the vector that AddFromDialog passed in, and
// the path is copied into it.
void AddChosenFile(const char* path, void* refCon) { static_cast<std::vector<std::string>*>(refCon)->push_back(path); }

}  // namespace

MIDIFilesWindow::MIDIFilesWindow(XController* parent, IBNibRef nib, ChooserAction* action)
    : XWindow(this, nib, CFSTR("MIDIFilesWindow")), mChooser(nullptr) {
  mParent = parent;
  // A failing chooser unwinds the XWindow part, which disposes the window.
  mChooser = new MIDIFileChooser(this, 'lstv', 1, action);
  SetText(mWindow, kStatusTextID, "Drop MIDI files here or add them; select one to load it.");
  SetText(mWindow, kPositionTextID, "");
  // Files that have gone since are left out, and so forgotten.
  const std::vector<std::string> remembered = RememberedPaths();
  // The list handler is not set yet, so refilling the list does not write the preference once
  // more. It is rewritten here only when a remembered path no longer names a file.
  if (!AddPaths(remembered).empty()) RememberList();
  mChooser->SetListChangedHandler([this] { RememberList(); });
  mChooser->SetChosenHandler([](const std::string& path) {
    // Follows the rule of RememberList, which leaves out paths with a line break too.
    if (path.find('\n') == std::string::npos) SetStringPreference(kChosenPreference, path);
  });
  mSlider = std::make_unique<XControl>(this, kSliderSignature, 1);
  const EventTypeSpec changed{kEventClassControl, kEventControlValueFieldChanged};
  mSlider->WantEventTypes(GetControlEventTarget(mSlider->GetControlRef()), 1, &changed);
  mSlider->SetListener(this);
  // The slider must exist by now, since ShowPlayer uses it. The default state has fraction -1,
  // which turns off the slider and all three buttons.
  ShowPlayer({});
  ShowWindow(mWindow);
}

MIDIFilesWindow::~MIDIFilesWindow() {
  // Another window may be the one Open made; its pointer must survive the end of this one.
  if (gOpenWindow == this) gOpenWindow = nullptr;
  mSlider.reset();
  // This must happen in the destructor's body: the base class part, which owns the window, is torn
  // down after it, and the chooser still has to give the control its callbacks back.
  delete mChooser;
}

std::string MIDIFilesWindow::LastChosenFile() { return FilePath(StringPreference(kChosenPreference)); }

void MIDIFilesWindow::ShowPlayer(const PlayerState& state) {
  SetPositionText(state.text);
  EnableButton('play', state.canPlay);
  EnableButton('paus', state.playing);
  // A file paused partway can still be stopped; one resting at its start, with fraction 0, cannot.
  EnableButton('stop', state.playing || state.fraction > 0);
  ControlRef slider = mSlider->GetControlRef();
  if (state.fraction < 0) {
    DisableControl(slider);
    SetControl32BitValue(slider, 0);
    return;
  }
  EnableControl(slider);
  // The knob the user is dragging is left where the user has it.
  if (TBIsControlPressed(slider)) return;
  const SInt32 low = GetControl32BitMinimum(slider), high = GetControl32BitMaximum(slider);
  const double fraction = std::min(1.0, state.fraction);
  // Maps the fraction onto the slider's own range: with 0 to 1000, 0.25 gives 250. Negative
  // fractions have returned above and those over 1 are cut to 1, so the value stays within the
  // range.
  SetControl32BitValue(slider, low + static_cast<SInt32>(std::lround(fraction * (high - low))));
}

void MIDIFilesWindow::EnableButton(OSType signature, bool enabled) {
  ControlRef button = nullptr;
  const ControlID id{signature, 1};
  if (GetControlByID(mWindow, &id, &button) != noErr) return;
  if (enabled)
    EnableControl(button);
  else
    DisableControl(button);
}

void MIDIFilesWindow::ValueChanged(XControl* control) {
  if (!mSeek) return;
  ControlRef slider = control->GetControlRef();
  const SInt32 low = GetControl32BitMinimum(slider), high = GetControl32BitMaximum(slider);
  // An empty range has no position to report and would divide by zero below. Otherwise this is the
  // reverse of ShowPlayer: 250 in 0 to 1000 gives 0.25.
  if (high <= low) return;
  mSeek(static_cast<double>(GetControl32BitValue(slider) - low) / (high - low));
}

MIDIFilesWindow* MIDIFilesWindow::Open(XController* parent, IBNibRef nib, ChooserAction* action) {
  if (gOpenWindow == nullptr) {
    // The pointer is set only once the constructor has succeeded, so a throw leaves no window
    // recorded. When a window is already open, the arguments of this call are not used.
    gOpenWindow = new MIDIFilesWindow(parent, nib, action);
  } else {
    ShowWindow(gOpenWindow->mWindow);
  }
  return gOpenWindow;
}

MIDIFilesWindow* MIDIFilesWindow::Current() { return gOpenWindow; }

bool MIDIFilesWindow::HandleCommand(UInt32 commandID) {
  switch (commandID) {
    case 'Clos':
      // Closing deletes this object, so no member may be touched between here and the return.
      Close();
      return true;
    case kMIDIFilesCommandAdd:
      AddFromDialog();
      return true;
    case kMIDIFilesCommandRemove:
      mChooser->RemoveSelectedItems();
      return true;
    default:
      // The window is its own controller: what it does not do goes to its parent.
      return mParent != nullptr && mParent->HandleCommand(commandID);
  }
}

bool MIDIFilesWindow::HandleEvent(EventRef event) {
  const UInt32 command = CommandOf(event);
  if (command == kMIDIFilesCommandAdd || command == kMIDIFilesCommandRemove) return HandleCommand(command);
  return XWindow::HandleEvent(event);
}

std::vector<std::string> MIDIFilesWindow::AddPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> missing;
  std::vector<FSRef> files;
  std::vector<std::string> adding;
  for (const std::string& path : paths) {
    const std::string name = FilePath(path);
    FSRef file{};
    if (name.empty() || FSPathMakeRef(reinterpret_cast<const UInt8*>(name.c_str()), &file, nullptr) != noErr) {
      // The path is returned as the caller spelled it, not resolved, so that it can be recognised.
      // A file that the chooser refuses is not reported here.
      missing.push_back(path);
      continue;
    }
    // Rows appear only with the AddFiles call below, so the chooser cannot know of duplicates
    // within this call; adding catches those. Given "/m/a.mid" and "/m/../m/a.mid", both resolve
    // to the first, and one row is made.
    if (mChooser->ItemWithPath(name) != kDataBrowserNoItem ||
        std::find(adding.begin(), adding.end(), name) != adding.end())
      continue;
    adding.push_back(name);
    files.push_back(file);
  }
  if (!files.empty()) mChooser->AddFiles(files.data(), static_cast<SInt32>(files.size()));
  return missing;
}

std::vector<std::string> MIDIFilesWindow::OpenFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> missing = AddPaths(paths);
  for (const std::string& path : paths) {
    // Rows are looked up by the resolved path, as AddPaths listed them. The loop stops at the
    // first path that names a file: if that one was refused and has no row, the next is not
    // selected in its place.
    const std::string name = FilePath(path);
    if (name.empty()) continue;
    const DataBrowserItemID item = mChooser->ItemWithPath(name);
    // Selecting the row is what a user does to load it: the action and the status line follow.
    if (item != kDataBrowserNoItem)
      SetDataBrowserSelectedItems(mChooser->GetControlRef(), 1, &item, kDataBrowserItemsAssign);
    break;
  }
  return missing;
}

void MIDIFilesWindow::SetPositionText(const std::string& text) { SetText(mWindow, kPositionTextID, text); }

void MIDIFilesWindow::AddFromDialog() {
  std::vector<std::string> chosen;
  const OSStatus status = TBRunOpenFilesDialog(
      mWindow, CFSTR("Add MIDI Files"), CFSTR("MIDI files (*.mid *.midi *.smf *.rmid *.MID *.MIDI *.SMF *.RMID)"),
      AddChosenFile, &chosen);
  // Any other status, such as a cancelled dialog, leaves the list alone.
  if (status == noErr) AddPaths(chosen);
}

void MIDIFilesWindow::RememberList() {
  std::string text;
  // The whole list is written each time, so removed rows vanish from the preference and an emptied
  // list is stored as empty text.
  for (const std::string& path : mChooser->Paths()) {
    // A name with a line break cannot be told apart from two names: it is not remembered.
    if (path.find('\n') != std::string::npos) continue;
    text += path + "\n";
  }
  CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, kListPreference, kCFStringEncodingUTF8);
  // Text while every name is UTF-8; the bytes as they are when one is not.
  CFTypeRef value = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
  if (value == nullptr)
    value = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                         static_cast<CFIndex>(text.size()));
  if (value != nullptr) {
    CFPreferencesSetAppValue(key, value, kCFPreferencesCurrentApplication);
    CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
    CFRelease(value);
  }
  CFRelease(key);
}
