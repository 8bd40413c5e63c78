/*
 * Keeps the list of LV2 instruments in a cache file, so that a start need not search every bundle.
 * The constructor takes the cached list when the file reads well and was made for the same search
 * path, and then compares the bundles' stamps on a thread; otherwise it builds the list at once.
 * When the stamps differ, the thread writes a new cache for the next run and leaves this run's
 * list untouched. The file holds one record per line with tab-separated fields, written by Line
 * and read back by Fields.
 */
#include "Lv2Catalog.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Lv2Discovery.h"

namespace lv2bridge {
namespace {

constexpr const char* kHeader = "korvani-lv2-instruments 1";

std::string Joined(const std::vector<std::string>& parts, char separator) {
  std::string all;
  for (size_t i = 0; i < parts.size(); ++i) all += (i ? std::string(1, separator) : "") + parts[i];
  return all;
}

// Tabs separate fields and line breaks end records, so neither may appear as itself. The backslash
// is doubled too, or a name holding a backslash followed by t would come back with a tab.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// The fields of a line, tab-separated and unescaped.
std::vector<std::string> Fields(const std::string& line) {
  // There is one field from the start, so f[0] in Read exists even for an empty line.
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      // Any character other than t and n stands for itself, which turns a doubled backslash into
      // one. A lone backslash at the end of the line is kept.
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string Line(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + Escaped(fields[i]);
  return line + "\n";
}

int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The bundle's own time and its files' (the latest of them), and how many files it has: a file
// changed, added or removed changes it.
std::string StampOf(const std::string& bundle, const struct stat& own) {
  // The change time is counted as well, because a file copied with its old modification time still
  // gets a new change time. With a newest time of 5 seconds and 3 files the stamp is
  // "5000000000/3".
  int64_t latest = std::max(Nanoseconds(own.st_mtim), Nanoseconds(own.st_ctim));
  size_t files = 0;
  if (DIR* dir = opendir(bundle.c_str())) {
    while (dirent* d = readdir(dir)) {
      if (d->d_name[0] == '.') continue;
      struct stat st {};
      if (stat((bundle + "/" + d->d_name).c_str(), &st) != 0) continue;
      latest = std::max({latest, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)});
      ++files;
    }
    closedir(dir);
  }
  return std::to_string(latest) + "/" + std::to_string(files);
}

// Reverses CodeText, which writes eight hexadecimal digits: 0x1a2b becomes "00001a2b". Text
// without such digits gives 0.
OSType ParseCode(const std::string& text) { return static_cast<OSType>(std::strtoul(text.c_str(), nullptr, 16)); }

std::string CodeText(OSType code) {
  char text[16];
  snprintf(text, sizeof text, "%08x", static_cast<unsigned>(code));
  return text;
}

}  // namespace

Lv2Catalog& Lv2Catalog::Instance() {
  // Never freed: the component table and the units' entries point into it.
  static Lv2Catalog* catalog = new Lv2Catalog(DefaultCacheFile(), Lv2World::SearchPath());
  return *catalog;
}

Lv2Catalog::Lv2Catalog(std::string cacheFile, std::vector<std::string> searchPath)
    : mCacheFile(std::move(cacheFile)), mSearchPath(std::move(searchPath)) {
  Lv2CatalogFile cached;
  if (!mCacheFile.empty() && Read(mCacheFile, &cached) && cached.searchPath == Joined(mSearchPath, ':')) {
    mPlugins = std::move(cached.plugins);
    mSkipped = std::move(cached.skipped);
    mStamps = std::move(cached.bundles);
    mFromCache = true;
    // Started last, when the members that Check reads are filled; they must not change while it
    // runs.
    mCheck = std::thread([this] { mChanged = Check(); });
    return;
  }
  // The stamps are taken before the search. A bundle changed during the search then differs from
  // its stamp at the next start and is looked at again.
  Build(Stamps(mSearchPath));
}

Lv2Catalog::~Lv2Catalog() { WaitForCheck(); }

bool Lv2Catalog::WaitForCheck() {
  // The thread sets mChanged, so it may be read only after the join. Later calls find nothing to
  // join and give the same answer.
  if (mCheck.joinable()) mCheck.join();
  return mChanged;
}

void Lv2Catalog::Build(std::vector<Lv2BundleStamp> stamps) {
  Lv2Listing listing = DiscoverInstruments(mSearchPath);
  mPlugins = std::move(listing.plugins);
  mSkipped = std::move(listing.skipped);
  mStamps = std::move(stamps);
  if (!mCacheFile.empty()) Write(mCacheFile, {Joined(mSearchPath, ':'), mStamps, mPlugins, mSkipped});
}

const Lv2Skipped* Lv2Catalog::Skipped(OSType subtype, OSType manufacturer) const {
  for (const Lv2Skipped& s : mSkipped)
    if (s.codes.subtype == subtype && s.codes.manufacturer == manufacturer) return &s;
  return nullptr;
}

bool Lv2Catalog::Check() {
  std::vector<Lv2BundleStamp> now = Stamps(mSearchPath);
  if (now == mStamps) return false;
  // The list this run answered stays as it is; the cache gets the new one.
  Lv2Listing listing = DiscoverInstruments(mSearchPath);
  // The result is not needed: if writing fails, the old cache keeps its old stamps, and the next
  // start finds the difference again.
  Write(mCacheFile, {Joined(mSearchPath, ':'), now, std::move(listing.plugins), std::move(listing.skipped)});
  return true;
}

std::vector<Lv2BundleStamp> Lv2Catalog::Stamps(const std::vector<std::string>& searchPath) {
  std::vector<Lv2BundleStamp> stamps;
  for (const std::string& folder : searchPath) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    std::vector<std::string> names;
    while (dirent* d = readdir(dir))
      if (d->d_name[0] != '.') names.emplace_back(d->d_name);
    closedir(dir);
    // readdir gives names in no fixed order. Without sorting, unchanged folders could compare as
    // different in Check.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = folder + "/" + name;
      struct stat st {};
      if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      stamps.push_back({path, StampOf(path, st)});
    }
  }
  return stamps;
}

// Relative values of either variable are passed over. The empty result turns caching off: the
// constructor then neither reads nor writes a file and searches at each start.
std::string Lv2Catalog::DefaultCacheFile() {
  const char* cache = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  std::string folder;
  if (cache && cache[0] == '/')
    folder = cache;
  else if (home && home[0] == '/')
    folder = std::string(home) + "/.cache";
  else
    return "";
  return folder + "/korvani/lv2-instruments";
}

bool Lv2Catalog::Read(const std::string& file, Lv2CatalogFile* catalog) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return false;
  // Filled apart from the caller's object, which stays untouched when a later line proves bad.
  Lv2CatalogFile read;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Fields(line);
    if (f[0] == "path" && f.size() == 2) {
      read.searchPath = f[1];
    } else if (f[0] == "bundle" && f.size() == 3) {
      read.bundles.push_back({f[1], f[2]});
    } else if (f[0] == "plugin" && f.size() >= 9) {
      Lv2Plugin p{f[1], f[2], f[3], {ParseCode(f[4]), ParseCode(f[5])}, nullptr, f[6], f[7], f[8], {}};
      p.bundles.assign(f.begin() + 9, f.end());
      if (p.bundles.empty()) p.bundles.push_back(p.bundle);
      read.plugins.push_back(std::move(p));
    } else if (f[0] == "skipped" && f.size() == 6) {
      read.skipped.push_back({f[1], f[2], {ParseCode(f[3]), ParseCode(f[4])}, f[5]});
    } else {
      return false;  // damaged, or written by another version: built anew
    }
  }
  *catalog = std::move(read);
  return true;
}

bool Lv2Catalog::Write(const std::string& file, const Lv2CatalogFile& catalog) {
  const std::string folder = file.substr(0, file.rfind('/'));
  // Makes the parent folders from the top: for "/a/b/c" it tries "/", "/a" and "/a/b", and the
  // call below makes the last. Folders that exist just fail here; a real failure shows when the
  // temporary file cannot be written.
  for (size_t slash = 1; slash != std::string::npos; slash = folder.find('/', slash + 1))
    mkdir(folder.substr(0, slash).c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  std::ostringstream out;
  out << kHeader << "\n" << Line({"path", catalog.searchPath});
  for (const Lv2BundleStamp& b : catalog.bundles) out << Line({"bundle", b.path, b.stamp});
  for (const Lv2Plugin& p : catalog.plugins) {
    std::vector<std::string> fields = {
        "plugin", p.uri,      p.name,    p.bundle, CodeText(p.codes.subtype), CodeText(p.codes.manufacturer),
        p.uiUri,  p.uiBinary, p.uiBundle};
    fields.insert(fields.end(), p.bundles.begin(), p.bundles.end());
    out << Line(fields);
  }
  for (const Lv2Skipped& s : catalog.skipped)
    out << Line({"skipped", s.uri, s.name, CodeText(s.codes.subtype), CodeText(s.codes.manufacturer), s.why});
  // Beside it first, so that a reader never sees half a file (another Korvani may be starting).
  const std::string temporary = file + "." + std::to_string(getpid());
  {
    std::ofstream to(temporary, std::ios::trunc);
    to << out.str();
    // A failed open or an earlier failed write is caught here too, since the stream keeps its
    // error state.
    if (!to.flush()) {
      unlink(temporary.c_str());
      return false;
    }
  }
  // The temporary file lies in the same folder, so rename swaps it in as one step; until then the
  // old cache stays complete.
  if (rename(temporary.c_str(), file.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace lv2bridge
