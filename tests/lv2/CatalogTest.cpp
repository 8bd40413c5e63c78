// The LV2 instruments as components: listed by name, found again by their stored identity, and a
// broken bundle left out with one warning while the rest are listed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Lv2Fixture.h"
#include "Lv2Identity.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using lv2bridge::CodePair;

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Chars(OSType t) { return {char(t >> 24), char(t >> 16), char(t >> 8), char(t)}; }

TEST(CatalogTest, MdaInstrumentsAreListedByTheirNamesBesideTheSynthesizer) {
  const std::vector<std::string> names = lv2test::InstrumentNames();
  for (const char* name : {"MDA JX10", "MDA Piano", "MDA DX10", "MDA ePiano", "samplv1", "Korvani: Polysynth"})
    EXPECT_TRUE(Has(names, name)) << name;
  // Effects (no MIDI input) are not instruments.
  EXPECT_FALSE(Has(names, "MDA Delay"));
  EXPECT_FALSE(Has(names, "MDA Overdrive"));
}

TEST(CatalogTest, TheIdentityComesFromTheUriAndFindsThePlugInAgain) {
  const ComponentDescription piano = lv2test::FindInstrument("MDA Piano");
  ASSERT_EQ(piano.componentType, kAudioUnitType_MusicDevice);
  const CodePair expected = lv2bridge::CodesOf("http://drobilla.net/plugins/mda/Piano");
  EXPECT_EQ(piano.componentSubType, expected.subtype);
  EXPECT_EQ(piano.componentManufacturer, expected.manufacturer);
  // The documented hash, written out: the same on every machine and in every release.
  EXPECT_EQ(lv2bridge::Fnv1a64("http://drobilla.net/plugins/mda/Piano"), 0x6c1e619875b716bdull)
      << std::hex << lv2bridge::Fnv1a64("http://drobilla.net/plugins/mda/Piano");
  for (OSType code : {piano.componentSubType, piano.componentManufacturer})
    for (char c : Chars(code)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << Chars(code);

  ComponentDescription stored{kAudioUnitType_MusicDevice, piano.componentSubType, piano.componentManufacturer, 0, 0};
  Component found = FindNextComponent(nullptr, &stored);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(FindNextComponent(found, &stored), nullptr) << "one plug-in per identity";
  CFStringRef name = nullptr;
  ASSERT_EQ(CopyComponentName(found, &name), noErr);
  EXPECT_STREQ(CFStringGetCStringPtr(name, kCFStringEncodingUTF8), "MDA Piano");
  CFRelease(name);
}

TEST(CatalogTest, CollisionsAreResolvedByUriOrderWhateverOrderThePlugInsComeIn) {
  const std::string a = "urn:test:a", b = "urn:test:b";
  // b's own codes are taken (as if by a reserved component): b moves on, a keeps its own.
  const std::vector<CodePair> reserved = {lv2bridge::CodesOf(b)};
  const auto forward = lv2bridge::AssignCodes({a, b}, reserved);
  const auto backward = lv2bridge::AssignCodes({b, a}, reserved);
  EXPECT_EQ(forward[0], lv2bridge::CodesOf(a));
  EXPECT_EQ(forward[1], lv2bridge::CodesOf(b + "#1"));
  EXPECT_EQ(backward[0], forward[1]);
  EXPECT_EQ(backward[1], forward[0]);
  // Two plug-ins with the same codes: the first in URI order keeps them.
  const auto same = lv2bridge::AssignCodes({b, a, a}, {});
  EXPECT_EQ(same[1], lv2bridge::CodesOf(a));
  EXPECT_EQ(same[2], lv2bridge::CodesOf(a + "#1"));
  EXPECT_EQ(same[0], lv2bridge::CodesOf(b));
}

struct Listing {
  std::vector<std::string> names;
  std::vector<std::string> errors;
};

// The lister run with LV2_PATH set: its listed names and what it printed on standard error.
Listing ListWithPath(const std::string& lv2Path, const testsupport::TempDir& dir) {
  const std::string out = dir.path() + "/out.txt", err = dir.path() + "/err.txt";
  const std::string command = "LV2_PATH='" + lv2Path + "' " LV2_LIST_PROGRAM " >'" + out + "' 2>'" + err + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  Listing listing;
  std::ifstream o(out), e(err);
  for (std::string line; std::getline(o, line);) listing.names.push_back(line.size() > 9 ? line.substr(9) : line);
  for (std::string line; std::getline(e, line);) listing.errors.push_back(line);
  return listing;
}

int Mentioning(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

TEST(CatalogTest, BrokenBundlesAreSkippedWithOneWarningEachAndTheRestListed) {
  testsupport::TempDir dir;
  const fs::path lv2 = fs::path(dir.path()) / "lv2";
  const fs::path mda = lv2 / "mda.lv2";
  fs::create_directories(mda);
  for (const auto& entry : fs::directory_iterator("/usr/lib/lv2/mda.lv2")) {
    const std::string name = entry.path().filename();
    if (name == "JX10.so" || name == "Piano.ttl") continue;
    fs::create_symlink(entry.path(), mda / name);
  }
  std::ofstream(mda / "Piano.ttl") << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                      "<http://drobilla.net/plugins/mda/Piano> a lv2:Plugin ;; lv2:port [ oops\n";
  fs::create_directories(lv2 / "damaged.lv2");
  std::ofstream(lv2 / "damaged.lv2" / "manifest.ttl") << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                                         "<urn:damaged> a lv2:Plugin ; lv2:binary <x.so\n";

  const Listing listing = ListWithPath(lv2.string(), dir);
  EXPECT_TRUE(Has(listing.names, "MDA DX10"));
  EXPECT_TRUE(Has(listing.names, "MDA ePiano"));
  EXPECT_TRUE(Has(listing.names, "Korvani: Polysynth"));
  EXPECT_FALSE(Has(listing.names, "MDA Piano"));
  EXPECT_FALSE(Has(listing.names, "MDA JX10"));
  std::ostringstream all;
  for (const auto& line : listing.errors) all << line << "\n";
  EXPECT_EQ(Mentioning(listing.errors, "mda/Piano"), 1) << all.str();
  EXPECT_EQ(Mentioning(listing.errors, "JX10"), 1) << all.str();
  EXPECT_EQ(Mentioning(listing.errors, "JX10.so is missing"), 1) << all.str();
  EXPECT_EQ(Mentioning(listing.errors, "damaged.lv2"), 1) << all.str();
  // Nothing but the warnings: the parser's own messages are folded into them.
  EXPECT_EQ(Mentioning(listing.errors, "korvani: skipping LV2"), static_cast<int>(listing.errors.size())) << all.str();
}

TEST(CatalogTest, TheCurrentFolderIsNeverSearched) {
  testsupport::TempDir dir;
  // A relative LV2_PATH entry names the current folder's bundles; the system's are not searched either.
  const std::string here = std::filesystem::current_path();
  ASSERT_EQ(chdir("/usr/lib"), 0);
  const Listing listing = ListWithPath("lv2", dir);
  ASSERT_EQ(chdir(here.c_str()), 0);
  EXPECT_FALSE(Has(listing.names, "MDA Piano"));
  EXPECT_TRUE(Has(listing.names, "Korvani: Polysynth"));
}

}  // namespace
