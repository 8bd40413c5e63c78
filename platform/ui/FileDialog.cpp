// The open-files and save dialogs, asked of the current dialogs (ui/FileDialogs.h).
#include "core/CoreObjects.h"
#include "toolbox/FileDialog.h"
#include "ui/FileDialogs.h"

namespace {

// Passes the C calls for opening and saving files on to whichever dialogs CurrentFileDialogs
// returns. Null strings become empty ones on the way in, and an empty answer comes back as
// userCanceledErr.
QString TextOrEmpty(CFStringRef string) { return string != nullptr ? TBStringToQString(string) : QString(); }

}  // namespace

extern "C" OSStatus TBRunOpenFilesDialog(WindowRef window, CFStringRef title, CFStringRef nameFilter,
                                         TBChosenFileProc proc, void* refCon) {
  // A null folder reaches the dialogs as an empty string.
  return TBRunOpenFilesDialogInFolder(window, title, nameFilter, nullptr, proc, refCon);
}

extern "C" OSStatus TBRunOpenFilesDialogInFolder(WindowRef window, CFStringRef title, CFStringRef nameFilter,
                                                 CFStringRef folder, TBChosenFileProc proc, void* refCon) {
  if (proc == nullptr) return paramErr;
  const std::vector<std::string> chosen = tb::ui::CurrentFileDialogs().ChooseFilesToOpen(
      window, TextOrEmpty(title), TextOrEmpty(nameFilter), TextOrEmpty(folder));
  if (chosen.empty()) return userCanceledErr;
  // Runs once for each path, in the order given, before the call returns. The pointer is valid
  // only during the callback, so a client that needs the path later must copy it.
  for (const std::string& path : chosen) proc(path.c_str(), refCon);
  return noErr;
}

extern "C" OSStatus TBRunSaveFileDialog(WindowRef window, CFStringRef title, CFStringRef nameFilter,
                                        CFStringRef suggestedPath, CFStringRef* outPath) {
  if (outPath == nullptr) return paramErr;
  *outPath = nullptr;
  const std::string chosen = tb::ui::CurrentFileDialogs().ChooseFileToSave(
      window, TextOrEmpty(title), TextOrEmpty(nameFilter), TextOrEmpty(suggestedPath));
  if (chosen.empty()) return userCanceledErr;
  *outPath = TBStringCreateWithUtf8(chosen);
  // The caller owns the created string.
  return *outPath != nullptr ? noErr : paramErr;
}
