// Application preferences: one JSON document held in memory, read from the file at first use
// and written through atomically on synchronise. A synchronise writes the keys this program
// changed onto what the file holds then, so that two programs never erase each other's
// choices. A main-thread service behind one mutex.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "core/BoundedRead.h"
#include "core/CoreObjects.h"
#include "prefs/AtomicFile.h"
#include "prefs/PreferencesFile.h"
#include "prefs/PreferencesReload.h"
#include "toolbox/Preferences.h"
#include "toolbox/TerminalText.h"

namespace {

// The preferences are a few choices and a list of MIDI files: far below this.
constexpr size_t kMaxPreferencesBytes = size_t{4} << 20;

// Names and reasons in a warning come from outside (paths, a damaged file): escaped.
void Warn(const std::string& message) {
  const std::string line = "korvani: " + TBTerminalText(message) + "\n";
  fputs(line.c_str(), stderr);
  fflush(stderr);
}

// $variable, or the home folder with fallback after it; empty when no home folder is known.
std::string UserFolder(const char* variable, const char* fallback) {
  const char* value = getenv(variable);
  if (value && value[0] == '/') return value;  // a relative value is not valid: ignored
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + fallback;
  if (const passwd* user = getpwuid(getuid()); user && user->pw_dir && user->pw_dir[0] == '/')
    return std::string(user->pw_dir) + fallback;
  return {};
}

std::string ConfigFolder() { return UserFolder("XDG_CONFIG_HOME", "/.config"); }

CFStringRef CopyApplicationFolder(const std::string& base) {
  if (base.empty()) return nullptr;
  return TBStringCreateWithUtf8(base + "/korvani");
}

std::string TimeStamp() {
  const time_t now = time(nullptr);
  tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// The same value of the same kind: an integer is never the same as a float of equal value, as
// the file keeps the difference (the reader gives integers back as signed or unsigned alike).
bool SameValue(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return a == b;
  return a.type() == b.type() && a == b;
}

class PreferencesStore {
 public:
  static PreferencesStore& Instance() {
    static PreferencesStore* store = new PreferencesStore;  // never destroyed: usable during exit
    return *store;
  }

  void Set(const std::string& key, std::optional<nlohmann::json> value) {
    std::lock_guard<std::mutex> lock(mMutex);
    LoadIfNeeded();
    if (value) {
      auto found = mDocument.find(key);
      if (found != mDocument.end() && SameValue(*found, *value)) return;  // nothing to write
      mDocument[key] = *value;
    } else if (mDocument.erase(key) == 0) {
      return;
    }
    mChanged[key] = std::move(value);
    mDirty = true;
  }

  // A copy of the key's JSON value, or null JSON when absent.
  nlohmann::json Get(const std::string& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    LoadIfNeeded();
    auto found = mDocument.find(key);
    return found == mDocument.end() ? nlohmann::json() : *found;
  }

  bool Synchronize() {
    std::lock_guard<std::mutex> lock(mMutex);
    LoadIfNeeded();
    if (!mDirty) return true;
    std::string reason;
    if (mFile.empty()) {
      reason = "no home folder is known (set HOME or XDG_CONFIG_HOME)";
    } else if (mKeepFile) {
      reason = "the file " + mFile + " could not be read, and is left as it is";
    } else if (WriteMerged(&reason)) {
      return true;
    }
    if (!mWarnedWrite) {
      mWarnedWrite = true;
      Warn("cannot save the preferences (" + reason + "); the choices made now will not be remembered");
    }
    return false;
  }

  void Reload() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLoaded = false;
  }

 private:
  void LoadIfNeeded() {
    if (mLoaded) return;
    mLoaded = true;
    mDocument = nlohmann::json::object();
    mDirty = false;
    mChanged.clear();
    mKeepFile = false;
    mWarnedWrite = false;
    const std::string folder = ConfigFolder();
    mFolder = folder.empty() ? folder : folder + "/korvani";
    mFile = folder.empty() ? folder : mFolder + "/preferences.json";
    if (mFile.empty()) return;

    std::string reason;
    switch (ReadFile(&mDocument, &reason)) {
      case tb::core::ReadOutcome::Missing:
        return;
      case tb::core::ReadOutcome::Refused:
      case tb::core::ReadOutcome::Failed:
        // Replacing a file we could not read would lose what it holds. One cause, one line: the
        // saving that cannot happen either is said here, not again at the first save.
        mKeepFile = true;
        mWarnedWrite = true;
        Warn("cannot read the preferences file " + mFile + " (" + reason +
             "); the defaults are used and the choices made now will not be remembered");
        return;
      case tb::core::ReadOutcome::Read:
        if (!reason.empty()) SetAsideDamaged(reason);
        return;
    }
  }

  // The document in the file. Read with an empty reason when it holds one; Read with the reason
  // when it is damaged (the document then stays as it was).
  tb::core::ReadOutcome ReadFile(prefs::Document* document, std::string* reason) const {
    tb::core::BoundedRead read = tb::core::ReadBoundedFile(mFile, kMaxPreferencesBytes, "a preferences file");
    if (read.outcome != tb::core::ReadOutcome::Read) {
      *reason = read.reason;
      return read.outcome;
    }
    if (std::optional<prefs::Document> parsed = prefs::ParseDocument(read.contents, reason)) {
      *document = std::move(*parsed);
      reason->clear();
    }
    return tb::core::ReadOutcome::Read;
  }

  // The keys changed since the last write, written onto what the file holds now (another
  // program may have written it since): read, merge, replace, under a lock on the folder that
  // every Korvani takes for this. What cannot be read now is taken as what was read before.
  bool WriteMerged(std::string* reason) {
    prefs::Document merged = mDocument;
    const int folderFd = open(mFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) flock(folderFd, LOCK_EX);
    std::string ignored;
    prefs::Document onDisk = nlohmann::json::object();
    if (const tb::core::ReadOutcome outcome = ReadFile(&onDisk, &ignored);
        (outcome == tb::core::ReadOutcome::Read && ignored.empty()) || outcome == tb::core::ReadOutcome::Missing) {
      merged = std::move(onDisk);
      for (const auto& [key, value] : mChanged) {
        if (value)
          merged[key] = *value;
        else
          merged.erase(key);
      }
    }
    const bool written = prefs::ReplaceFileAtomically(mFolder, mFile, prefs::SerializeDocument(merged), reason);
    if (folderFd >= 0) close(folderFd);  // the lock goes with it
    if (!written) return false;
    mDocument = std::move(merged);
    mChanged.clear();
    mDirty = false;
    return true;
  }

  void SetAsideDamaged(const std::string& reason) {
    std::string aside = mFile + ".damaged-" + TimeStamp();
    struct stat info;
    for (int n = 2; lstat(aside.c_str(), &info) == 0; ++n)
      aside = mFile + ".damaged-" + TimeStamp() + "-" + std::to_string(n);
    if (rename(mFile.c_str(), aside.c_str()) == 0) {
      Warn("the preferences file " + mFile + " is damaged (" + reason + "); it was moved to " + aside +
           " and the defaults are used");
      return;
    }
    mKeepFile = true;
    mWarnedWrite = true;
    Warn("the preferences file " + mFile + " is damaged (" + reason + ") and could not be moved aside (" +
         std::strerror(errno) + "); the defaults are used and the choices made now will not be remembered");
  }

  std::mutex mMutex;
  bool mLoaded = false;
  bool mDirty = false;        // the document holds changes the file does not
  bool mKeepFile = false;     // the file exists but could not be read or set aside: never replace it
  bool mWarnedWrite = false;  // one warning about saving per process
  std::string mFolder;
  std::string mFile;  // empty when no home folder is known
  prefs::Document mDocument = nlohmann::json::object();
  // The keys set (a value) or removed (none) since the file was last written.
  std::map<std::string, std::optional<nlohmann::json>> mChanged;
};

bool IsCurrentApplication(CFStringRef applicationID) {
  return applicationID && CFEqual(applicationID, kCFPreferencesCurrentApplication);
}

std::optional<std::string> KeyText(CFStringRef key) {
  const TBString* string = TBAsString(key);
  if (!string) return std::nullopt;
  return string->utf8;
}

}  // namespace

extern "C" {

const CFStringRef kCFPreferencesCurrentApplication = TBConstantString("kCFPreferencesCurrentApplication");

void CFPreferencesSetAppValue(CFStringRef key, CFTypeRef value, CFStringRef applicationID) {
  std::optional<std::string> name = KeyText(key);
  if (!name || !IsCurrentApplication(applicationID)) return;
  if (!value) {
    PreferencesStore::Instance().Set(*name, std::nullopt);
    return;
  }
  // A value JSON cannot hold leaves the key as it was.
  if (std::optional<nlohmann::json> json = prefs::JsonFromValue(value))
    PreferencesStore::Instance().Set(*name, std::move(json));
}

CFTypeRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID) {
  std::optional<std::string> name = KeyText(key);
  if (!name || !IsCurrentApplication(applicationID)) return nullptr;
  return prefs::ValueFromJson(PreferencesStore::Instance().Get(*name));
}

CFIndex CFPreferencesGetAppIntegerValue(CFStringRef key, CFStringRef applicationID,
                                        Boolean* keyExistsAndHasValidFormat) {
  std::optional<CFIndex> integer;
  std::optional<std::string> name = KeyText(key);
  if (name && IsCurrentApplication(applicationID))
    integer = prefs::IntegerFromJson(PreferencesStore::Instance().Get(*name));
  if (keyExistsAndHasValidFormat) *keyExistsAndHasValidFormat = integer.has_value();
  return integer.value_or(0);
}

Boolean CFPreferencesAppSynchronize(CFStringRef applicationID) {
  if (!IsCurrentApplication(applicationID)) return false;
  return PreferencesStore::Instance().Synchronize();
}

CFStringRef TBCopyPreferencesFolderPath(void) { return CopyApplicationFolder(ConfigFolder()); }

CFStringRef TBCopyUserDataFolderPath(void) {
  return CopyApplicationFolder(UserFolder("XDG_DATA_HOME", "/.local/share"));
}

}  // extern "C"

void prefs::ReloadPreferences() { PreferencesStore::Instance().Reload(); }
