/*
 * Drives a data browser control as a list of files: files are added by a call or by a drag, and
 * selecting a row hands its file to an action. Each row's item ID is the key to its entry in
 * mEntries, while mSelected mirrors the browser's selection through its notifications. The toolbox
 * calls static procedures, which find the chooser through the control's reference and forward to
 * it. Entries have to be in place before the browser is told of new rows, because it asks back for
 * their text. Outcomes go to a status line in the same window, and failures to an alert as well.
 */
#include "chooser/CAFileChooser.h"

#include <exception>
#include <string>
#include <vector>

#include "framework/XWindow.h"
#include "toolbox/Process.h"
#include "toolbox/StringUtf8.h"

namespace {

constexpr DataBrowserPropertyID kFileProperty = 'file';
// The window may hold a static text with this ID; ReportStatus writes there and does nothing when
// it is absent.
constexpr ControlID kStatusTextID{'stat', 1};

// A new string the caller releases.
CFStringRef MakeString(const std::string& text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

}  // namespace

// Item IDs start at 1 because 0 is kDataBrowserNoItem. A null action is allowed: rows can then be
// selected but open nothing. The destructor does not delete the action.
CAFileChooser::CAFileChooser(XWindow* window, OSType signature, SInt32 id, ChooserAction* action)
    : XControl(window, signature, id), mCallbacks{}, mNextItemID(1), mAction(action) {
  SetAutomaticControlDragTrackingEnabledForWindow(window->GetWindowRef(), true);
  // The version must be set before InitDataBrowserCallbacks, which uses it to tell which layout to
  // fill in.
  mCallbacks.version = kDataBrowserLatestCallbacks;
  InitDataBrowserCallbacks(&mCallbacks);
  mCallbacks.u.v1.itemDataCallback = ItemDataProc;
  mCallbacks.u.v1.itemNotificationCallback = ItemNotificationProc;
  mCallbacks.u.v1.acceptDragCallback = AcceptDragProc;
  mCallbacks.u.v1.receiveDragCallback = ReceiveDragProc;
  SetDataBrowserCallbacks(mControl, &mCallbacks);
}

CAFileChooser::~CAFileChooser() {
  // The control outlives the chooser; leave nothing in it that leads back here. A chooser
  // that another one has since taken the control from leaves the control to it.
  if (GetControlReference(mControl) != static_cast<XControl*>(this)) return;
  // With the reference null, ChooserOf returns null and a late callback returns without touching
  // the destroyed object.
  SetControlReference(mControl, nullptr);
  DataBrowserCallbacks defaults{};
  defaults.version = kDataBrowserLatestCallbacks;
  InitDataBrowserCallbacks(&defaults);
  SetDataBrowserCallbacks(mControl, &defaults);
}

CAFileChooser* CAFileChooser::ChooserOf(ControlRef browser) {
  // The reference is a void pointer made from an XControl pointer, so it must go back to that type
  // first; casting straight to CAFileChooser could give a wrong address if the base is not at its
  // start.
  return static_cast<CAFileChooser*>(static_cast<XControl*>(GetControlReference(browser)));
}

// The index counts from 1, as drag items do. Asking for the flags first tests whether the item
// carries a file at all, before any data is fetched.
bool CAFileChooser::ReadHFSFlavor(DragRef drag, UInt16 index, HFSFlavor* flavor) {
  DragItemRef itemRef = 0;
  if (GetDragItemReferenceNumber(drag, index, &itemRef) != noErr) return false;
  FlavorFlags flags = 0;
  if (GetFlavorFlags(drag, itemRef, flavorTypeHFS, &flags) != noErr) return false;
  Size size = sizeof(HFSFlavor);
  if (GetFlavorData(drag, itemRef, flavorTypeHFS, flavor, &size, 0) != noErr) return false;
  // GetFlavorData sets size to the length of the data, so a shorter record, which would leave the
  // flavor partly filled, is rejected.
  return size == static_cast<Size>(sizeof(HFSFlavor));
}

// Returns the number of rows added; refused files are not counted but reported together at the
// end. A negative count is treated as 0.
SInt32 CAFileChooser::AddFiles(const FSRef* files, SInt32 count) {
  if (count < 0) count = 0;
  std::vector<DataBrowserItemID> ids;
  std::vector<std::string> refused;
  for (SInt32 i = 0; i < count; ++i) {
    if (const std::string why = RefusalOf(files[i]); !why.empty()) {
      UInt8 path[4096] = {};
      std::string name = "A file";
      if (FSRefMakePath(&files[i], path, sizeof path) == noErr) {
        name = reinterpret_cast<char*>(path);
        // Keeps what follows the last slash: /music/a.mid becomes "a.mid". Without a slash, rfind
        // gives npos, and npos + 1 wraps to 0, which keeps the whole string.
        name = "\"" + name.substr(name.rfind('/') + 1) + "\"";
      }
      refused.push_back(name + " is not listed: " + why + ".");
      continue;
    }
    const SInt32 itemID = mNextItemID++;
    ids.push_back(static_cast<DataBrowserItemID>(itemID));
    ChooserEntry entry;
    CFURLRef url = CFURLCreateFromFSRef(kCFAllocatorDefault, &files[i]);
    if (url == nullptr) continue;  // the row stays empty and choosing it does nothing
    entry.mName = CFURLCopyLastPathComponent(url);
    CFRelease(url);
    entry.mFileRef = files[i];
    // IDs only grow, so a new entry belongs at the end, which makes the end a good hint for the
    // insertion.
    mEntries.insert(mEntries.end(), {itemID, entry});
  }
  if (!ids.empty()) {
    // One call for all rows, after their entries exist: the browser may ask ItemDataProc for their
    // text straight away.
    AddDataBrowserItems(mControl, kDataBrowserNoItem, ids.size(), ids.data(), kDataBrowserItemNoProperty);
    TellListChanged();
  }
  if (!refused.empty()) ReportRefused(refused);
  return static_cast<SInt32>(ids.size());
}

// Joins the sentences with spaces into one line, so that dropping many bad files raises a single
// alert.
void CAFileChooser::ReportRefused(const std::vector<std::string>& sentences) {
  std::string text;
  for (const std::string& sentence : sentences) text += (text.empty() ? "" : " ") + sentence;
  CFStringRef line = MakeString(text);
  ReportStatus(line);
  ShowErrorAlert(line, nullptr);
  CFRelease(line);
}

void CAFileChooser::RemoveSelectedItems() {
  // Works on a copy because the removal sends notifications that erase from mSelected. Clearing
  // the set and the entries beforehand means those notifications find nothing left to do.
  const std::vector<DataBrowserItemID> ids(mSelected.begin(), mSelected.end());
  if (ids.empty()) return;
  for (DataBrowserItemID id : ids) mEntries.erase(static_cast<SInt32>(id));
  mSelected.clear();
  RemoveDataBrowserItems(mControl, kDataBrowserNoItem, ids.size(), ids.data(), kDataBrowserItemNoProperty);
  TellListChanged();
}

// A file whose path cannot be made is left out, so the result can be shorter than the list.
std::vector<std::string> CAFileChooser::Paths() const {
  std::vector<std::string> paths;
  for (const auto& [id, entry] : mEntries) {
    UInt8 path[4096] = {};
    if (FSRefMakePath(&entry.mFileRef, path, sizeof path) == noErr) paths.emplace_back(reinterpret_cast<char*>(path));
  }
  return paths;
}

// Compares whole paths byte for byte and returns the first match, or kDataBrowserNoItem when there
// is none.
DataBrowserItemID CAFileChooser::ItemWithPath(const std::string& path) const {
  for (const auto& [id, entry] : mEntries) {
    UInt8 entryPath[4096] = {};
    if (FSRefMakePath(&entry.mFileRef, entryPath, sizeof entryPath) == noErr &&
        path == reinterpret_cast<char*>(entryPath))
      return static_cast<DataBrowserItemID>(id);
  }
  return kDataBrowserNoItem;
}

void CAFileChooser::TellListChanged() {
  if (mListChanged) mListChanged();
}

void CAFileChooser::GetItemText(DataBrowserItemID item, DataBrowserItemDataRef itemData) {
  auto found = mEntries.find(static_cast<SInt32>(item));
  if (found == mEntries.end() || found->second.mName == nullptr) return;
  SetDataBrowserItemDataText(itemData, found->second.mName);
}

void CAFileChooser::GetItemToolTip(DataBrowserItemID item, DataBrowserItemDataRef itemData) {
  auto found = mEntries.find(static_cast<SInt32>(item));
  if (found == mEntries.end()) return;
  UInt8 path[4096] = {};
  if (FSRefMakePath(&found->second.mFileRef, path, sizeof path) != noErr) return;
  CFStringRef text =
      CFStringCreateWithCString(kCFAllocatorDefault, reinterpret_cast<const char*>(path), kCFStringEncodingUTF8);
  if (text == nullptr) return;
  SetDataBrowserItemDataText(itemData, text);
  CFRelease(text);
}

void CAFileChooser::ChooseItem(DataBrowserItemID item) {
  if (mAction == nullptr) return;
  auto found = mEntries.find(static_cast<SInt32>(item));
  if (found == mEntries.end()) return;
  // A copy: the action may add files to this list while it runs.
  const ChooserEntry entry = found->second;
  // No exception may leave this block, since the call comes from a toolbox callback. Handlers
  // match by exact type: a status has to be thrown as long to be described, and one thrown as int
  // would end in the last handler.
  try {
    mAction->FileChosen(entry.mFileRef);
  } catch (long status) {
    std::string why = TBStatusDescription(static_cast<OSStatus>(status));
    // Capitalises a plain ASCII first letter, so a description "file not found" with status -43
    // reads "File not found (status -43)."
    if (!why.empty() && why[0] >= 'a' && why[0] <= 'z') why[0] = static_cast<char>(why[0] - 'a' + 'A');
    why += " (status " + std::to_string(status) + ").";
    CFStringRef explanation = MakeString(why);
    ReportFailure(entry, explanation);
    CFRelease(explanation);
    return;
  } catch (const std::exception& error) {
    CFStringRef explanation = MakeString(error.what());
    ReportFailure(entry, explanation);
    CFRelease(explanation);
    return;
  } catch (...) {
    ReportFailure(entry, CFSTR("An unexpected error occurred."));
    return;
  }
  const std::string name = TBStringToUtf8(entry.mName);
  CFStringRef status = MakeString(name.empty() ? "Opened the file." : "Opened " + name + ".");
  ReportStatus(status);
  CFRelease(status);
  UInt8 path[4096] = {};
  // Runs last and only after the action succeeded, so the listener hears of opened files, not of
  // mere selections.
  if (mChosen && FSRefMakePath(&entry.mFileRef, path, sizeof path) == noErr)
    mChosen(reinterpret_cast<const char*>(path));
}

// The alert takes the message and its explanation separately, while the status line gets both
// joined in one text.
void CAFileChooser::ReportFailure(const ChooserEntry& entry, CFStringRef explanation) {
  const std::string name = TBStringToUtf8(entry.mName);
  const std::string message = "Could not open " + (name.empty() ? std::string("the file") : "\"" + name + "\"") + ".";
  CFStringRef messageString = MakeString(message);
  CFStringRef line = MakeString(message + " " + TBStringToUtf8(explanation));
  ReportStatus(line);
  ShowErrorAlert(messageString, explanation);
  CFRelease(line);
  CFRelease(messageString);
}

void CAFileChooser::ReportStatus(CFStringRef text) {
  ControlRef statusText = nullptr;
  WindowRef window = GetControlOwner(mControl);
  if (window == nullptr || GetControlByID(window, &kStatusTextID, &statusText) != noErr) return;
  SetControlTitleWithCFString(statusText, text);
}

OSStatus CAFileChooser::ItemDataProc(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                                     DataBrowserItemDataRef itemData, Boolean setValue) {
  // With setValue the browser offers an edited value; names are not editable here, so it is
  // ignored. Only the file column and the tool tip are answered.
  if (setValue || (property != kFileProperty && property != kTBDataBrowserItemToolTipProperty)) return noErr;
  CAFileChooser* chooser = ChooserOf(browser);
  if (chooser == nullptr) return noErr;
  if (property == kFileProperty)
    chooser->GetItemText(item, itemData);
  else
    chooser->GetItemToolTip(item, itemData);
  return noErr;
}

void CAFileChooser::ItemNotificationProc(ControlRef browser, DataBrowserItemID item,
                                         DataBrowserItemNotification message) {
  if (message != kDataBrowserItemSelected && message != kDataBrowserItemDeselected &&
      message != kDataBrowserItemRemoved)
    return;
  CAFileChooser* chooser = ChooserOf(browser);
  if (chooser == nullptr) return;
  if (message != kDataBrowserItemSelected) {
    chooser->mSelected.erase(item);
    return;
  }
  // Recorded before the action runs, so that code called from it already sees the item as
  // selected.
  chooser->mSelected.insert(item);
  chooser->ChooseItem(item);
}

// One acceptable item is enough to accept the whole drag; ReceiveDragProc sorts out the rest. The
// null argument means that only the verdict is wanted, not the file.
Boolean CAFileChooser::AcceptDragProc(ControlRef browser, DragRef drag, DataBrowserItemID) {
  CAFileChooser* chooser = ChooserOf(browser);
  if (chooser == nullptr) return false;
  UInt16 count = 0;
  if (CountDragItems(drag, &count) != noErr) return false;
  try {
    // The index is wider than the count on purpose: with 65535 items a UInt16 index would wrap to
    // 0 and the loop would not end.
    for (unsigned index = 1; index <= count; ++index) {
      HFSFlavor flavor{};
      if (!ReadHFSFlavor(drag, static_cast<UInt16>(index), &flavor)) continue;
      if (chooser->IsAcceptableFile(&flavor, nullptr)) return true;
    }
  } catch (...) {
    // A subclass's test failed: the drag is refused rather than let the error into the toolbox.
  }
  return false;
}

Boolean CAFileChooser::ReceiveDragProc(ControlRef browser, DragRef drag, DataBrowserItemID) {
  CAFileChooser* chooser = ChooserOf(browser);
  if (chooser == nullptr) return false;
  UInt16 count = 0;
  if (CountDragItems(drag, &count) != noErr) return false;
  try {
    std::vector<FSRef> files;
    files.reserve(count);
    for (unsigned index = 1; index <= count; ++index) {
      HFSFlavor flavor{};
      if (!ReadHFSFlavor(drag, static_cast<UInt16>(index), &flavor)) continue;
      FSRef file{};
      if (chooser->IsAcceptableFile(&flavor, &file)) files.push_back(file);
    }
    // The drop succeeds if at least one row was added. Of three items with two acceptable,
    // AddFiles gets two; if it refuses one, it returns 1 and the result is true, but if it refuses
    // both, the result is false.
    return chooser->AddFiles(files.data(), static_cast<SInt32>(files.size())) > 0;
  } catch (...) {
    return false;
  }
}
