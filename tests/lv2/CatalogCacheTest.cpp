// The list of LV2 instruments kept in a cache: read back with no LV2 data read while nothing
// installed changed, built anew in the background when a bundle changes, and built at once when
// the cache is damaged or was written for another search path. Effects that take MIDI are not
// instruments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Lv2Catalog.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using lv2bridge::Lv2Catalog;

std::vector<std::string> Names(const Lv2Catalog& catalog) {
  std::vector<std::string> names;
  for (const auto& p : catalog.plugins()) names.push_back(p.name);
  return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A private LV2 folder holding mda-lv2's bundle, its files linked one by one.
class CatalogCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(mda);
    for (const auto& entry : fs::directory_iterator("/usr/lib/lv2/mda.lv2"))
      fs::create_symlink(entry.path(), mda / entry.path().filename());
  }

  testsupport::TempDir dir;
  const fs::path lv2 = fs::path(dir.path()) / "lv2";
  const fs::path mda = lv2 / "mda.lv2";
  const std::string cache = dir.path() + "/cache/korvani/lv2-instruments";
};

TEST_F(CatalogCacheTest, TheListComesFromTheCacheWhileNothingChangedAndIsBuiltAnewWhenABundleChanges) {
  {
    Lv2Catalog built(cache, {lv2.string()});
    EXPECT_FALSE(built.fromCache());
    EXPECT_TRUE(Has(Names(built), "MDA JX10"));
    EXPECT_TRUE(fs::exists(cache));
  }
  std::vector<std::string> before;
  {
    Lv2Catalog cached(cache, {lv2.string()});
    EXPECT_TRUE(cached.fromCache());
    before = Names(cached);
    EXPECT_FALSE(cached.WaitForCheck()) << "nothing changed";
  }
  Lv2Catalog built(cache, {lv2.string()});
  EXPECT_EQ(Names(built), before);
  // The entries a unit is made from come back whole: identity, bundles to load.
  const auto& piano = *std::find_if(built.plugins().begin(), built.plugins().end(),
                                    [](const auto& p) { return p.name == "MDA Piano"; });
  EXPECT_EQ(piano.uri, "http://drobilla.net/plugins/mda/Piano");
  EXPECT_EQ(piano.codes, lv2bridge::CodesOf(piano.uri));
  EXPECT_EQ(piano.bundles, std::vector<std::string>{mda.string()});

  // JX10's library goes: this run still answers the list it read, the check writes the new one.
  fs::remove(mda / "JX10.so");
  {
    Lv2Catalog stale(cache, {lv2.string()});
    EXPECT_TRUE(stale.fromCache());
    EXPECT_TRUE(Has(Names(stale), "MDA JX10"));
    EXPECT_TRUE(stale.WaitForCheck());
  }
  Lv2Catalog next(cache, {lv2.string()});
  EXPECT_TRUE(next.fromCache());
  EXPECT_FALSE(Has(Names(next), "MDA JX10"));
  EXPECT_TRUE(Has(Names(next), "MDA Piano"));
  const auto* jx10 = next.Skipped(lv2bridge::CodesOf("http://drobilla.net/plugins/mda/JX10").subtype,
                                  lv2bridge::CodesOf("http://drobilla.net/plugins/mda/JX10").manufacturer);
  ASSERT_NE(jx10, nullptr) << "why it is not offered is kept with the list";
  EXPECT_NE(jx10->why.find("JX10.so is missing"), std::string::npos) << jx10->why;
  EXPECT_FALSE(next.WaitForCheck());
}

TEST_F(CatalogCacheTest, ADamagedCacheOrOneOfAnotherSearchPathIsBuiltAnewAtOnce) {
  { Lv2Catalog built(cache, {lv2.string()}); }
  const fs::path other = fs::path(dir.path()) / "empty";
  fs::create_directories(other);
  {
    Lv2Catalog elsewhere(cache, {other.string()});
    EXPECT_FALSE(elsewhere.fromCache());
    EXPECT_TRUE(elsewhere.plugins().empty());
  }
  for (const std::string& damage : {std::string("korvani-lv2-instruments 1\nplugin\tcut short\n"), std::string("")}) {
    std::ofstream(cache, std::ios::trunc) << damage;
    Lv2Catalog rebuilt(cache, {lv2.string()});
    EXPECT_FALSE(rebuilt.fromCache()) << damage;
    EXPECT_TRUE(Has(Names(rebuilt), "MDA Piano")) << damage;
  }
}

TEST_F(CatalogCacheTest, NamesWithTabsAndNewlinesComeBackAsTheyWere) {
  lv2bridge::Lv2CatalogFile file{"/a:/b", {{"/a/x.lv2", "12/3"}}, {}, {}};
  file.plugins.push_back({"urn:x",
                          "A\tname\nwith \\ breaks",
                          "/a/x.lv2",
                          {'abcd', 'efgh'},
                          nullptr,
                          "",
                          "",
                          "",
                          {"/a/x.lv2", "/a/p.lv2"}});
  file.skipped.push_back({"urn:y", "Y", {'wxyz', '1234'}, "its library does not load (y.so: undefined symbol: f)"});
  ASSERT_TRUE(Lv2Catalog::Write(cache, file));
  lv2bridge::Lv2CatalogFile read;
  ASSERT_TRUE(Lv2Catalog::Read(cache, &read));
  EXPECT_EQ(read.searchPath, file.searchPath);
  EXPECT_EQ(read.bundles, file.bundles);
  ASSERT_EQ(read.plugins.size(), 1u);
  EXPECT_EQ(read.plugins[0].name, file.plugins[0].name);
  EXPECT_EQ(read.plugins[0].codes, file.plugins[0].codes);
  EXPECT_EQ(read.plugins[0].bundles, file.plugins[0].bundles);
  EXPECT_EQ(read.skipped, file.skipped);
}

TEST(InstrumentClassTest, CalfMonosynthIsAnInstrumentAndCalfReverbIsNot) {
  if (!fs::exists("/usr/lib/lv2/calf.lv2/manifest.ttl")) GTEST_SKIP() << "calf-plugins is not installed";
  testsupport::TempDir dir;
  Lv2Catalog catalog(dir.path() + "/cache", {"/usr/lib/lv2"});
  const std::vector<std::string> names = Names(catalog);
  EXPECT_TRUE(Has(names, "Calf Monosynth"));
  EXPECT_TRUE(Has(names, "Calf Organ"));
  // Effects with a MIDI input (they take audio too) are not offered as instruments.
  for (const char* effect : {"Calf Reverb", "Calf Vocoder", "Calf Filterclavier", "Calf Pitch Tools"})
    EXPECT_FALSE(Has(names, effect)) << effect;
  for (const std::string& name : names) EXPECT_EQ(name.find("Autotune"), std::string::npos) << name;
}

}  // namespace
