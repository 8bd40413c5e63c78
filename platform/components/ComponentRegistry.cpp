// The registry of installed components: the built-in tables, then the libraries found on the
// search path, scanned once and again on request.
#include "components/ComponentRegistry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "components/BuiltinComponents.h"
#include "process/InstalledFiles.h"
#include "toolbox/TerminalText.h"

// Defined by the editor view service; weak so that the toolbox links without it.
namespace tb::components {
// Where no definition is linked in, the function's address is null, which Scan tests before it
// calls.
__attribute__((weak)) const KvComponentList* GenericViewComponents();
}

namespace tb::components {
namespace {

constexpr uint32_t kMaxEntriesPerLibrary = 1024;

std::recursive_mutex gMutex;
// Every component ever registered, never shrinking: a Component handle is an index + 1 into
// it, so a handle from before a rescan still names its entry.
std::vector<std::unique_ptr<RegisteredComponent>> gAll;
std::vector<uint32_t> gListed;  // indexes into gAll, in search order
std::vector<const KvComponentList*> gInProcess;
std::vector<KvComponentUnavailableFunction> gUnavailable;  // of the libraries that answer it
bool gScanned = false;

bool EntryIsSound(const KvComponentEntry& e, std::string* why) {
  if (e.type == 0) return *why = "a component of type 0", false;
  if (!e.open || !e.close) return *why = "a component without open or close", false;
  if (!e.interface) return *why = "a component without an interface", false;
  if (e.interfaceKind == kKvAudioUnitInterface) {
    if (static_cast<const KvAudioUnitInterface*>(e.interface)->structSize < sizeof(KvAudioUnitInterface))
      return *why = "an audio unit interface that is too small", false;
  } else if (e.interfaceKind == kKvViewInterface) {
    if (*static_cast<const uint32_t*>(e.interface) < KORVANI_VIEW_INTERFACE_SIZE)
      return *why = "a view interface that is too small", false;
  } else {
    return *why = "an unknown interface kind", false;
  }
  return true;
}

bool ListIsSound(const KvComponentList* list, std::string* why) {
  // A library built for another ABI answers the host's version with nothing, as the entry
  // point's contract asks.
  if (!list) return *why = "no component table for ABI version " + std::to_string(KORVANI_COMPONENT_ABI_VERSION), false;
  if (list->abiVersion != KORVANI_COMPONENT_ABI_VERSION)
    return *why = "ABI version " + std::to_string(list->abiVersion) + ", expected " +
                  std::to_string(KORVANI_COMPONENT_ABI_VERSION),
           false;
  if (list->count > kMaxEntriesPerLibrary) return *why = "an absurd component count", false;
  if (list->count > 0 && !list->entries) return *why = "a null component table", false;
  for (uint32_t i = 0; i < list->count; ++i)
    if (!EntryIsSound(list->entries[i], why)) return false;
  return true;
}

// Expects a list that ListIsSound has accepted. The entry is copied, but its functions and
// interface still point into the library that supplied them. The library name is empty for
// components that did not come from a file.
void Add(const KvComponentList* list, const std::string& library) {
  for (uint32_t i = 0; i < list->count; ++i) {
    auto rc = std::make_unique<RegisteredComponent>();
    rc->entry = list->entries[i];
    rc->name = list->entries[i].name ? list->entries[i].name : "";
    rc->library = library;
    rc->entry.name = nullptr;  // the copy in rc->name is used
    gAll.push_back(std::move(rc));
    gListed.push_back(static_cast<uint32_t>(gAll.size() - 1));
  }
}

void Warn(const std::string& file, const std::string& why) {
  fprintf(stderr, "korvani: skipping component library %s: %s\n", TBTerminalText(file).c_str(),
          TBTerminalText(why).c_str());
}

// A library whose constructor or list function ends the program must not end every start. The
// library being listed is noted in a small file of the program's own ("component-listing-<pid>"),
// flushed, and removed once its list came back; a scan that finds the note of a program that is
// gone skips that library for as long as the file is the same (its size and time), noting it in
// a second file with one line per library.
class ListingNotes {
 public:
  ListingNotes() {
    const char* config = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    std::string folder;
    if (config && config[0] == '/')
      folder = config;
    else if (home && home[0] == '/')
      folder = std::string(home) + "/.config";
    if (folder.empty()) return;
    mFolder = folder + "/korvani";
    mListing = mFolder + "/component-listing-" + std::to_string(getpid());
    mSkipped = mFolder + "/components-skipped";
    ReadSkipped();
    for (const std::string& note : LeftNotes()) {
      std::ifstream in(note);
      std::string crashed;
      struct stat info {};
      if (std::getline(in, crashed) && crashed.rfind('/', 0) == 0 && stat(crashed.c_str(), &info) == 0 &&
          mSkip.insert(Stamp(crashed, info)).second)
        std::ofstream(mSkipped, std::ios::app) << Stamp(crashed, info) << "\n";
      std::remove(note.c_str());
    }
  }

  bool Skipped(const std::string& path, const struct stat& info) const { return mSkip.count(Stamp(path, info)) != 0; }
  const std::string& SkippedFile() const { return mSkipped; }

  void Listing(const std::string& path) const {
    if (mListing.empty()) return;
    mkdir(mFolder.c_str(), 0700);
    const int fd = open(mListing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const std::string line = path + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (written) fdatasync(fd);
    close(fd);
  }
  void Listed() const {
    if (!mListing.empty()) std::remove(mListing.c_str());
  }

 private:
  // "<path> <size> <modification time>": a library built again is tried again.
  static std::string Stamp(const std::string& path, const struct stat& info) {
    std::ostringstream stamp;
    stamp << path << " " << info.st_size << " " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec;
    return stamp.str();
  }
  // The notes of programs that no longer run: each ended while it listed a library.
  std::vector<std::string> LeftNotes() const {
    std::vector<std::string> left;
    DIR* dir = opendir(mFolder.c_str());
    if (!dir) return left;
    const std::string prefix = "component-listing-";
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind(prefix, 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
      if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      left.push_back(mFolder + "/" + name);
    }
    closedir(dir);
    return left;
  }
  void ReadSkipped() {
    std::ifstream in(mSkipped);
    for (std::string line; std::getline(in, line) && mSkip.size() < 1024;)
      if (!line.empty()) mSkip.insert(line);
  }

  std::string mFolder, mListing, mSkipped;
  std::set<std::string> mSkip;
};

void LoadLibrary(const std::string& path) {
  // RTLD_LOCAL keeps one library's symbols from capturing another's. Libraries stay loaded: open
  // instances and handles from before a rescan may still point into them.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* dlError = dlerror();
    std::string error = dlError ? dlError : "";
    // dlerror names the file itself; the warning names it once.
    if (error.rfind(path + ": ", 0) == 0) error.erase(0, path.size() + 2);
    Warn(path, error.empty() ? "it does not load" : error);
    return;
  }
  auto entry = reinterpret_cast<KvComponentListFunction>(dlsym(handle, KORVANI_COMPONENT_ENTRY_SYMBOL));
  if (!entry) {
    Warn(path, "it exports no " KORVANI_COMPONENT_ENTRY_SYMBOL);
    return;
  }
  const KvComponentList* list = entry(KORVANI_COMPONENT_ABI_VERSION);
  std::string why;
  if (!ListIsSound(list, &why)) {
    Warn(path, "it registers " + why);
    return;
  }
  Add(list, path);
  auto unavailable =
      reinterpret_cast<KvComponentUnavailableFunction>(dlsym(handle, KORVANI_COMPONENT_UNAVAILABLE_SYMBOL));
  if (unavailable && std::find(gUnavailable.begin(), gUnavailable.end(), unavailable) == gUnavailable.end())
    gUnavailable.push_back(unavailable);
}

void ScanFolder(const std::string& folder, const ListingNotes& notes) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;  // a missing folder is normal
  std::vector<std::string> names;
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      const int error = errno;
      char target[4096];
      const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
      if (length >= 0 && error == ENOENT) {
        target[length] = '\0';
        Warn(path, std::string("it is a symbolic link to ") + target + ", which is not there");
      } else {
        Warn(path, std::strerror(error));
      }
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      Warn(path, "it is not a file");
      continue;
    }
    if (notes.Skipped(path, st)) {
      Warn(path,
           "it ended Korvani while it was listed at an earlier start (it is tried again once it changes, "
           "or once its line is taken out of " +
               notes.SkippedFile() + ")");
      continue;
    }
    notes.Listing(path);
    LoadLibrary(path);
    notes.Listed();
  }
}

void AddBuiltin(const KvComponentList* list) {
  std::string why;
  if (ListIsSound(list, &why))
    Add(list, "");
  else
    Warn("(built in)", why);
}

void Scan() {
  gListed.clear();
  if (const KvComponentList* outputs = OutputUnitComponents()) AddBuiltin(outputs);
  if (GenericViewComponents)
    if (const KvComponentList* views = GenericViewComponents()) AddBuiltin(views);
  for (const KvComponentList* list : gInProcess) AddBuiltin(list);
  const ListingNotes notes;
  for (const auto& folder : SearchPath()) ScanFolder(folder, notes);
  gScanned = true;
}

void EnsureScanned() {
  if (!gScanned) Scan();
}

// IndexOf gives the handle's own number, one more than the index into gAll, and 0 for a null
// handle. HandleOf takes the plain index: HandleOf(4) is handle 5, and callers subtract 1 on the
// way back.
uint32_t IndexOf(Component c) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c)); }
Component HandleOf(uint32_t index) { return reinterpret_cast<Component>(static_cast<uintptr_t>(index) + 1); }

// A zero type, subtype or manufacturer matches anything, as does a null description. Flags count
// only where the mask has a bit: with mask 3 and flags 1, an entry with flags 5 matches and one
// with flags 3 does not.
bool Matches(const KvComponentEntry& e, const ComponentDescription* looking) {
  if (!looking) return true;
  if (looking->componentType && looking->componentType != e.type) return false;
  if (looking->componentSubType && looking->componentSubType != e.subtype) return false;
  if (looking->componentManufacturer && looking->componentManufacturer != e.manufacturer) return false;
  const UInt32 mask = looking->componentFlagsMask;
  return (e.flags & mask) == (looking->componentFlags & mask);
}

}  // namespace

std::vector<std::string> SearchPath() {
  std::vector<std::string> folders;
  auto addAbsolute = [&folders](const std::string& folder) {
    // Relative entries (the current directory among them) are never searched.
    if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
  };
  const char* override = getenv("KORVANI_COMPONENT_PATH");
  if (override && *override) {
    std::string all(override);
    size_t start = 0;
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      addAbsolute(all.substr(start, end - start));
      start = end + 1;
    }
    return folders;
  }
  const char* xdg = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  if (xdg && xdg[0] == '/')
    folders.push_back(std::string(xdg) + "/korvani/components");
  else if (home && home[0] == '/')
    folders.push_back(std::string(home) + "/.local/share/korvani/components");
  // The program's own install, whatever its prefix; named once when it is a system folder.
  for (const std::string& folder :
       {tb::process::InstalledPath("lib/korvani/components"), std::string("/usr/local/lib/korvani/components"),
        std::string("/usr/lib/korvani/components")})
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  return folders;
}

// The result stays valid after the lock is released: gAll never drops an entry, and its growth
// moves only the pointers, not the components. A handle from before a rescan therefore still
// resolves.
const RegisteredComponent* Lookup(Component component) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  EnsureScanned();
  const uint32_t index = IndexOf(component);
  if (index == 0 || index > gAll.size()) return nullptr;
  return gAll[index - 1].get();
}

// Nothing is checked here. The next lookup or search scans everything again, and an unsound list
// is skipped then with a warning.
void RegisterInProcessList(const KvComponentList* list) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  gInProcess.push_back(list);
  gScanned = false;
}

}  // namespace tb::components

using namespace tb::components;

extern "C" {

long CountComponents(ComponentDescription* looking) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  EnsureScanned();
  long count = 0;
  for (uint32_t index : gListed)
    if (Matches(gAll[index]->entry, looking)) ++count;
  return count;
}

// Pass null to start and the last result to go on. The previous component must be in the current
// listing: after a rescan an older handle is no longer there, and the search ends with null.
Component FindNextComponent(Component previous, ComponentDescription* looking) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  EnsureScanned();
  size_t position = 0;
  if (previous) {
    const uint32_t wanted = IndexOf(previous) - 1;
    auto it = std::find(gListed.begin(), gListed.end(), wanted);
    if (it == gListed.end()) return nullptr;
    position = static_cast<size_t>(it - gListed.begin()) + 1;
  }
  for (; position < gListed.size(); ++position)
    if (Matches(gAll[gListed[position]]->entry, looking)) return HandleOf(gListed[position]);
  return nullptr;
}

// The three Handle arguments are ignored. A null outDesc is allowed and leaves just a test of
// whether the component exists.
OSErr GetComponentInfo(Component component, ComponentDescription* outDesc, Handle, Handle, Handle) {
  const RegisteredComponent* rc = Lookup(component);
  if (!rc) return static_cast<OSErr>(invalidComponentID);
  if (outDesc) *outDesc = {rc->entry.type, rc->entry.subtype, rc->entry.manufacturer, rc->entry.flags, 0};
  return noErr;
}

// The caller owns the returned string and must release it. An unknown component leaves *outName
// untouched, while a string that cannot be created sets it to null.
OSStatus CopyComponentName(Component component, CFStringRef* outName) {
  if (!outName) return paramErr;
  const RegisteredComponent* rc = Lookup(component);
  if (!rc) return invalidComponentID;
  *outName = CFStringCreateWithCString(nullptr, rc->name.c_str(), kCFStringEncodingUTF8);
  return *outName ? noErr : memFullErr;
}

CFStringRef TBCopyComponentSearchPathDescription(void) {
  std::string joined;
  for (const auto& folder : SearchPath()) {
    if (!joined.empty()) joined += ", ";
    joined += folder;
  }
  return CFStringCreateWithCString(nullptr, joined.c_str(), kCFStringEncodingUTF8);
}

CFStringRef TBCopyComponentUnavailableReason(const ComponentDescription* d) {
  if (!d) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  EnsureScanned();
  for (KvComponentUnavailableFunction unavailable : gUnavailable)
    if (const char* why = unavailable(d->componentType, d->componentSubType, d->componentManufacturer))
      return CFStringCreateWithCString(nullptr, why, kCFStringEncodingUTF8);
  return nullptr;
}

// Scans even if a scan has been done, which picks up libraries added since; those already loaded
// stay loaded.
void TBRescanComponents(void) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  Scan();
}

}  // extern "C"
