// The installed LV2 instruments. Kept in a cache file beside the user's other caches
// ($XDG_CACHE_HOME/korvani/lv2-instruments, else ~/.cache/korvani/), keyed by the search path and
// each bundle's path and modification times, so that a start reads no LV2 data: when the cache
// was written for this search path, its list is used at once, and a thread of its own checks the
// bundles again and builds the list anew when one was added, removed or changed (the next start
// lists it). Without a cache for this search path the list is built before it is answered.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Lv2Discovery.h"
#include "Lv2World.h"

namespace lv2bridge {

// A bundle and what it looked like: its path and a stamp of its own and its files' times.
struct Lv2BundleStamp {
  std::string path;
  std::string stamp;
  bool operator==(const Lv2BundleStamp&) const = default;
};

struct Lv2CatalogFile {
  std::string searchPath;  // the folders, joined by ':'
  std::vector<Lv2BundleStamp> bundles;
  std::vector<Lv2Plugin> plugins;
  std::vector<Lv2Skipped> skipped;
};

class Lv2Catalog {
 public:
  // The process's catalog, loaded the first time it is asked for.
  static Lv2Catalog& Instance();
  // Loads the catalog of these folders through this cache file.
  Lv2Catalog(std::string cacheFile, std::vector<std::string> searchPath);
  ~Lv2Catalog();
  Lv2Catalog(const Lv2Catalog&) = delete;
  Lv2Catalog& operator=(const Lv2Catalog&) = delete;

  const std::vector<Lv2Plugin>& plugins() const { return mPlugins; }
  // The installed instrument with these codes that cannot be used, or null.
  const Lv2Skipped* Skipped(OSType subtype, OSType manufacturer) const;
  // True when the list came from the cache, with no LV2 data read.
  bool fromCache() const { return mFromCache; }
  // Waits for the check in the background to end; true when it found a change and wrote the
  // cache anew.
  bool WaitForCheck();

  // The bundles of these folders (every folder in them), in order, with their stamps.
  static std::vector<Lv2BundleStamp> Stamps(const std::vector<std::string>& searchPath);
  static std::string DefaultCacheFile();
  static bool Read(const std::string& file, Lv2CatalogFile* catalog);
  // Written whole to a file beside it, then renamed over it.
  static bool Write(const std::string& file, const Lv2CatalogFile& catalog);

 private:
  // Builds the list from the bundles as they are now, and writes the cache.
  void Build(std::vector<Lv2BundleStamp> stamps);
  // The check run in the background: true when the list was built anew.
  bool Check();

  std::string mCacheFile;
  std::vector<std::string> mSearchPath;
  std::vector<Lv2Plugin> mPlugins;
  std::vector<Lv2Skipped> mSkipped;
  std::vector<Lv2BundleStamp> mStamps;
  bool mFromCache = false;
  bool mChanged = false;
  std::thread mCheck;
};

}  // namespace lv2bridge
