// Application preferences in their JSON file: values kept in memory until synchronized, types
// through the file, and a damaged or unwritable file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "toolbox/Preferences.h"
#include "toolbox/testing/TestingPreferences.h"

namespace fs = std::filesystem;

namespace {

// The id the helpers pass. Other ids appear only in OnlyTheCurrentApplicationIsServed, where a
// different one reads as absent and is refused on synchronize.
const CFStringRef kApp = kCFPreferencesCurrentApplication;

// Binary mode keeps the bytes exact for comparison with damaged contents. A missing file gives an
// empty string, on which json::parse throws, so the test fails there.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int CountLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The error_code overload turns a missing folder into an empty list instead of an exception, so a
// size check reports the failure.
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) found.push_back(entry.path());
  return found;
}

// CFNumberCreate copies the number from the pointer and the caller owns the result. The release
// right after the set means the tests rely on the preferences holding the value themselves.
void SetInt(const char* key, SInt32 value) {
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
  CFPreferencesSetAppValue(TBConstantString(key), number, kApp);
  CFRelease(number);
}

void SetString(const char* key, const std::string& value) {
  CFStringRef string = CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingUTF8);
  CFPreferencesSetAppValue(TBConstantString(key), string, kApp);
  CFRelease(string);
}

// An absent key and a value of another type come back as marker texts, so a failed comparison
// prints what was found.
std::string CopyString(const char* key) {
  CFTypeRef value = CFPreferencesCopyAppValue(TBConstantString(key), kApp);
  if (!value) return "<null>";
  std::string text = CFGetTypeID(value) == CFStringGetTypeID()
                         ? CFStringGetCStringPtr(static_cast<CFStringRef>(value), kCFStringEncodingUTF8)
                         : "<not a string>";
  // The characters belong to the value, so they must be in the std::string before this release.
  CFRelease(value);
  return text;
}

// Gives each test its own configuration folder and an empty in-memory state. The preferences are
// state of the whole process, so without the reloads a value set in one test would be seen by the
// next.
class PreferencesTest : public testing::Test {
 protected:
  // The environment is set by the member initializers, before the reload in the body. Reloading
  // drops what is held; the file is read at the first use after it, so a test may still write a
  // file first without reloading again.
  PreferencesTest() : mConfig(mTemp.path() + "/config"), mEnv("XDG_CONFIG_HOME", mConfig.c_str()) {
    TBPreferencesReload();
  }
  // This body runs before the members are destroyed, so unsaved values are dropped while the
  // test's environment is still in place.
  ~PreferencesTest() override { TBPreferencesReload(); }

  fs::path Folder() const { return fs::path(mConfig) / "korvani"; }
  fs::path File() const { return Folder() / "preferences.json"; }
  // Names the same file as File(), but relative to mTemp. The folder need not exist: the
  // damaged-file test removes it before calling this.
  void WriteFile(const std::string& contents) const { mTemp.WriteFile("config/korvani/preferences.json", contents); }

  // The declaration order matters: mConfig is built from mTemp's path and mEnv from mConfig, and
  // members are initialized in this order.
  testsupport::TempDir mTemp;
  std::string mConfig;
  testsupport::ScopedEnv mEnv;
};

TEST_F(PreferencesTest, AnAbsentKeyReadsZero) {
  // Starts as true so that the check below shows the call cleared it. The flag tells an absent key
  // from a stored 0, and callers may pass null for it.
  Boolean valid = true;
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kApp, &valid), 0);
  EXPECT_FALSE(valid);
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kApp, nullptr), 0);
  EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("midiname"), kApp), nullptr);
}

TEST_F(PreferencesTest, SetHoldsInMemoryUntilSynchronized) {
  SetInt("audioBSize", 256);
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kApp, nullptr), 256);
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  EXPECT_EQ(nlohmann::json::parse(ReadText(File()))["audioBSize"], 256);
  EXPECT_EQ(FilesIn(Folder()).size(), 1u) << "no temporary file is left behind";

  // A null value removes the key, at once in memory and from the file at the next synchronize.
  CFPreferencesSetAppValue(CFSTR("audioBSize"), nullptr, kApp);
  EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("audioBSize"), kApp), nullptr);
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  EXPECT_FALSE(nlohmann::json::parse(ReadText(File())).contains("audioBSize"));
}

// Every start stores the instrument's identity again: what is already in the file is not
// written again (a write is a flush to the disk), and what differs, in value or kind, is.
TEST_F(PreferencesTest, SynchronizeWritesOnlyWhatChanged) {
  SetInt("audioBSize", 256);
  SetString("midiname", "Keys");
  const Float64 two = 2.0;
  CFNumberRef real = CFNumberCreate(nullptr, kCFNumberFloat64Type, &two);
  CFPreferencesSetAppValue(CFSTR("two"), real, kApp);
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  // Detects a write by file identity: a save puts a new file in place of the old one, so the inode
  // changes even if the contents are equal. 0 stands for a failed stat.
  auto inode = [&] {
    struct stat status {};
    return stat(File().c_str(), &status) == 0 ? status.st_ino : 0;
  };
  const ino_t written = inode();
  ASSERT_NE(written, 0u);

  TBPreferencesReload();  // as at the next start: the values come from the file
  SetInt("audioBSize", 256);
  SetString("midiname", "Keys");
  CFPreferencesSetAppValue(CFSTR("two"), real, kApp);
  CFRelease(real);
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  EXPECT_EQ(inode(), written) << "the same values were written again";

  SetInt("two", 2);  // the same number as an integer
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  EXPECT_NE(inode(), written);
  EXPECT_TRUE(nlohmann::json::parse(ReadText(File()))["two"].is_number_integer());
  // Taken afresh because the first inode is free once its file is replaced and a later file may
  // get the same number. Only the file being replaced is sure to differ from its replacement.
  const ino_t second = inode();
  SetString("midiname", "Other Keys");
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  EXPECT_NE(inode(), second);
  EXPECT_EQ(nlohmann::json::parse(ReadText(File()))["midiname"], "Other Keys");
}

// Two programs with the same preferences: each writes the keys it changed onto what the file
// holds then, so neither erases the other's choices (set or removed).
TEST_F(PreferencesTest, TwoProgramsKeepEachOthersChoices) {
  WriteFile("{\"midiname\": \"Keys\", \"old\": 1}\n");
  SetInt("audioBSize", 512);  // program A, not written yet
  CFPreferencesSetAppValue(CFSTR("old"), nullptr, kApp);
  const pid_t pid = fork();  // program B: reads the file, chooses, writes at once
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child inherits A's unsaved changes through fork. Dropping them makes B write only its
    // own two choices.
    TBPreferencesReload();
    SetString("name", "Null Output");
    CFPreferencesSetAppValue(CFSTR("midiname"), nullptr, kApp);
    // _exit runs no destructors or exit handlers, so the child does not tear down the fixture the
    // parent is still using. The exit code carries the result to the parent.
    _exit(CFPreferencesAppSynchronize(kApp) ? 0 : 1);
  }
  int status = 1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));  // A quits
  EXPECT_EQ(nlohmann::json::parse(ReadText(File())),
            nlohmann::json::parse("{\"audioBSize\": 512, \"name\": \"Null Output\"}"));
  TBPreferencesReload();
  EXPECT_EQ(CopyString("name"), "Null Output");
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kApp, nullptr), 512);
}

// A value the file cannot hold leaves the key as it was: nothing is removed by a failed conversion.
TEST_F(PreferencesTest, AValueThatCannotBeConvertedKeepsTheKey) {
  SetString("midiname", "Keys");
  // JSON has no notation for infinity, so this number has no form in the file.
  const Float64 infinite = std::numeric_limits<Float64>::infinity();
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberFloat64Type, &infinite);
  CFPreferencesSetAppValue(CFSTR("midiname"), number, kApp);
  CFRelease(number);
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  EXPECT_EQ(nlohmann::json::parse(ReadText(File()))["midiname"], "Keys");
}

TEST_F(PreferencesTest, TypesAreKeptThroughTheFile) {
  // Mixes ASCII with characters of two and three bytes in UTF-8, to show that text passes through
  // unchanged.
  const std::string name = "Synth \xE2\x80\x93 \xC3\xA9t\xC3\xA9 \xE2\x98\x83";
  SetInt("audioBSize", 512);
  SetInt("negative", -3);
  SetString("name", name);
  const Float64 half = 0.5, two = 2.0;
  // 2 to the power 40 does not fit in 32 bits, so a narrowing anywhere on the way would change it.
  const SInt64 big = 1LL << 40;
  const UInt8 bytes[] = {0, 1, 0x7F, 0x80, 0xFF};
  CFTypeRef values[] = {CFNumberCreate(nullptr, kCFNumberFloat64Type, &half),
                        CFNumberCreate(nullptr, kCFNumberFloat64Type, &two),
                        CFNumberCreate(nullptr, kCFNumberSInt64Type, &big), CFDataCreate(nullptr, bytes, sizeof bytes)};
  const char* keys[] = {"half", "two", "big", "blob"};
  for (int i = 0; i < 4; ++i) {
    CFPreferencesSetAppValue(TBConstantString(keys[i]), values[i], kApp);
    CFRelease(values[i]);
  }
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));

  const auto json = nlohmann::json::parse(ReadText(File()));
  EXPECT_TRUE(json["audioBSize"].is_number_integer());
  EXPECT_TRUE(json["two"].is_number_float()) << "2.0 is written as a float";
  EXPECT_EQ(json["name"], name);
  // Data is an object with the single key "data" holding base64, which sets it apart from a plain
  // string. The five bytes 00 01 7F 80 FF become eight characters, the last one padding.
  EXPECT_EQ(json["blob"], nlohmann::json({{"data", "AAF/gP8="}}));

  TBPreferencesReload();
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kApp, nullptr), 512);
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("negative"), kApp, nullptr), -3);
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("big"), kApp, nullptr), big);
  EXPECT_EQ(CopyString("name"), name);

  // The caller owns the returned number and must release it. The cast checks nothing, so use it
  // only for keys known to hold numbers.
  auto number = [](const char* key) {
    return static_cast<CFNumberRef>(CFPreferencesCopyAppValue(TBConstantString(key), kApp));
  };
  CFNumberRef integer = number("audioBSize"), real = number("two");
  ASSERT_NE(integer, nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_FALSE(CFNumberIsFloatType(integer));
  EXPECT_TRUE(CFNumberIsFloatType(real));
  CFRelease(integer);
  CFRelease(real);

  // Truncating 0.5 would also give 0, so the returned number proves nothing here; the flag is what
  // shows the value was refused.
  Boolean valid = true;
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("half"), kApp, &valid), 0);
  EXPECT_FALSE(valid) << "a float is not an integer";
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("name"), kApp, &valid), 0);
  EXPECT_FALSE(valid);

  auto data = static_cast<CFDataRef>(CFPreferencesCopyAppValue(CFSTR("blob"), kApp));
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(CFGetTypeID(data), CFDataGetTypeID());
  EXPECT_EQ(std::vector<UInt8>(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data)),
            std::vector<UInt8>(bytes, bytes + sizeof bytes));
  CFRelease(data);
}

// Numbers, strings and data are offered; a key of another kind reads as null but must survive a
// save. notData has the shape of data, but its text is not base64, so it is treated as a plain
// object.
TEST_F(PreferencesTest, OtherJsonTypesAreKeptButNotOffered) {
  WriteFile(R"({"flag": true, "list": [1, 2], "nothing": null, "object": {"a": 1},
               "notData": {"data": "***"}, "name": "kept"})");
  for (const char* key : {"flag", "list", "nothing", "object", "notData"})
    EXPECT_EQ(CFPreferencesCopyAppValue(TBConstantString(key), kApp), nullptr) << key;
  // Without a change synchronize would leave the file alone, and the checks below would just read
  // back the text written above.
  SetInt("audioBSize", 128);
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  const auto json = nlohmann::json::parse(ReadText(File()));
  EXPECT_EQ(json["flag"], true);
  EXPECT_EQ(json["list"], nlohmann::json({1, 2}));
  EXPECT_TRUE(json["nothing"].is_null());
  EXPECT_EQ(json["object"]["a"], 1);
  EXPECT_EQ(json["notData"]["data"], "***");
  EXPECT_EQ(json["name"], "kept");
}

// The cases differ in how they fail: cut short, no text at all, valid JSON of the wrong kind, bad
// encoding, and 100000 balanced brackets, a depth at which handling by recursion could exhaust the
// stack.
TEST_F(PreferencesTest, ADamagedFileIsSetAsideWithOneWarning) {
  struct Case {
    const char* what;
    std::string contents;
  } cases[] = {
      {"not JSON", "{\"audioBSize\": 256,"},
      {"empty", ""},
      {"not an object", "[256]"},
      {"invalid UTF-8", "{\"name\": \"\xFF\"}"},
      {"nested too deeply", std::string(100000, '[') + std::string(100000, ']')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the set-aside file of the previous case, so the count of one file below holds for
    // each case.
    fs::remove_all(Folder());
    WriteFile(c.contents);
    TBPreferencesReload();
    // Capturing after the reload is early enough, since the file is read at the first get. The
    // second get must not add another warning.
    testing::internal::CaptureStderr();
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kApp, nullptr), 0);
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("name"), kApp), nullptr);
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountLines(warning), 1) << warning;
    EXPECT_NE(warning.find("damaged"), std::string::npos) << warning;

    EXPECT_FALSE(fs::exists(File()));
    const auto files = FilesIn(Folder());
    ASSERT_EQ(files.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the name open.
    EXPECT_EQ(files[0].filename().string().rfind("preferences.json.damaged-", 0), 0u) << files[0];
    EXPECT_EQ(ReadText(files[0]), c.contents) << "the damaged file is kept as it was";

    // Once the damaged file is out of the way, saving works again and makes a new file under the
    // usual name.
    SetInt("audioBSize", 64);
    EXPECT_TRUE(CFPreferencesAppSynchronize(kApp));
    EXPECT_EQ(nlohmann::json::parse(ReadText(File()))["audioBSize"], 64);
  }
}

TEST_F(PreferencesTest, BytesOfADamagedFileAreShownEscaped) {
  WriteFile("{\"name\": \"\xFF\x1B[2J\"}");  // a stray byte, then a terminal's clear-screen
  TBPreferencesReload();
  testing::internal::CaptureStderr();
  EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("name"), kApp), nullptr);
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountLines(warning), 1) << warning;
  EXPECT_NE(warning.find("\\xff"), std::string::npos) << warning;
  // The final newline is left out of the check. The unsigned type matters: as a signed char a byte
  // such as 0xFF would be negative.
  for (unsigned char c : warning.substr(0, warning.size() - 1))
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(c) << " reached the terminal";
}

TEST_F(PreferencesTest, AFolderInPlaceOfTheFileIsOneWarningAndIsLeftAsItIs) {
  fs::create_directories(File());
  TBPreferencesReload();
  // The capture spans the failed read and the failed save, which together may give one warning.
  testing::internal::CaptureStderr();
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kApp, nullptr), 0);
  SetInt("audioBSize", 64);
  const bool written = CFPreferencesAppSynchronize(kApp);
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(written);
  EXPECT_EQ(CountLines(warning), 1) << warning;
  EXPECT_NE(warning.find("will not be remembered"), std::string::npos) << warning;
  EXPECT_TRUE(fs::is_directory(File())) << "what is there is not touched";
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kApp, nullptr), 64) << "held in memory";
}

TEST_F(PreferencesTest, AFailingWriteLeavesTheOldFileWhole) {
  const std::string old = "{\"name\": \"old\"}";
  WriteFile(old);
  EXPECT_EQ(CopyString("name"), "old");
  // Far more than the 4096 bytes allowed below, so the write is sure to hit the limit.
  SetString("name", std::string(100000, 'n'));

  // A file size limit fails the write part-way, as a full disk would.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
  // afterwards without privileges.
  small.rlim_cur = 4096;
  // Passing the limit raises SIGXFSZ, which ends the process by default. When it is ignored, the
  // write returns an error that the code can handle.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  const bool written = CFPreferencesAppSynchronize(kApp);
  const bool writtenAgain = CFPreferencesAppSynchronize(kApp);
  const std::string warning = testing::internal::GetCapturedStderr();
  // Restored before the checks, because the limit holds for every file the process writes,
  // including those of the save at the end.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(written);
  EXPECT_FALSE(writtenAgain);
  EXPECT_EQ(CountLines(warning), 1) << warning;
  EXPECT_EQ(ReadText(File()), old);
  EXPECT_EQ(FilesIn(Folder()).size(), 1u) << "the temporary file is removed";

  // The value is still held, and is written once writing works again.
  EXPECT_TRUE(CFPreferencesAppSynchronize(kApp));
  EXPECT_EQ(nlohmann::json::parse(ReadText(File()))["name"].get<std::string>().size(), 100000u);
}

TEST_F(PreferencesTest, AnUnwritableFolderGivesOneWarningAndTheProgramGoesOn) {
  // A regular file where the folder should be stops every write, even for root.
  mTemp.WriteFile("blocker", "");
  // Replaces the fixture's setting for this test. The path leads through a regular file, so no
  // folder can be created below it.
  testsupport::ScopedEnv blocked("XDG_CONFIG_HOME", (mTemp.path() + "/blocker/config").c_str());
  TBPreferencesReload();
  testing::internal::CaptureStderr();
  SetString("name", "kept in memory");
  const bool first = CFPreferencesAppSynchronize(kApp);
  // A new change between the two attempts gives the second one something more to save, and still
  // no second warning may appear.
  SetInt("audioBSize", 32);
  const bool second = CFPreferencesAppSynchronize(kApp);
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(CountLines(warning), 1) << warning;
  EXPECT_NE(warning.find("cannot save the preferences"), std::string::npos) << warning;
  EXPECT_EQ(CopyString("name"), "kept in memory");
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), kApp, nullptr), 32);
}

TEST_F(PreferencesTest, AReadOnlyFolderKeepsTheOldFile) {
  WriteFile("{\"audioBSize\": 128}");
  // The file can still be read, and its own permissions are unchanged, but nothing can be created
  // or renamed in the folder. A save that replaces the file must therefore fail.
  fs::permissions(Folder(), fs::perms::owner_read | fs::perms::owner_exec);
  if (access(Folder().c_str(), W_OK) == 0) {
    // Write permission is given back on both ways out of the test, so that the folder's contents
    // can be deleted.
    fs::permissions(Folder(), fs::perms::owner_all);
    GTEST_SKIP() << "this user may write to read-only folders (root)";
  }
  SetInt("audioBSize", 1024);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CFPreferencesAppSynchronize(kApp));
  EXPECT_EQ(CountLines(testing::internal::GetCapturedStderr()), 1);
  fs::permissions(Folder(), fs::perms::owner_all);
  EXPECT_EQ(nlohmann::json::parse(ReadText(File()))["audioBSize"], 128);
}

TEST_F(PreferencesTest, AFileThatCannotBeReadIsNeverReplaced) {
  fs::create_directories(File());  // a folder in the file's place cannot be read as a file
  testing::internal::CaptureStderr();
  // Here the first use is a set, not a get: the unreadable file must be noticed on this path too.
  SetInt("audioBSize", 256);
  EXPECT_FALSE(CFPreferencesAppSynchronize(kApp));
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("cannot read"), std::string::npos) << warnings;
  EXPECT_TRUE(fs::is_directory(File()));
}

TEST_F(PreferencesTest, AnEmptyConfigHomeMeansTheHomeConfigFolder) {
  testsupport::ScopedEnv emptyConfig("XDG_CONFIG_HOME", "");
  // Points the home folder into the temporary one, so the test does not touch the real user's
  // preferences. Both variables must be set before the reload.
  testsupport::ScopedEnv home("HOME", mTemp.path().c_str());
  TBPreferencesReload();
  SetInt("audioBSize", 96);
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  EXPECT_TRUE(fs::exists(fs::path(mTemp.path()) / ".config/korvani/preferences.json"));
}

TEST_F(PreferencesTest, OnlyTheCurrentApplicationIsServed) {
  SetInt("audioBSize", 5);
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), CFSTR("com.example.other"), nullptr), 0);
  EXPECT_FALSE(CFPreferencesAppSynchronize(CFSTR("com.example.other")));
  // The constant's name spelled out as a string is accepted as the current application, unlike the
  // other id above.
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("audioBSize"), CFSTR("kCFPreferencesCurrentApplication"), nullptr),
            5);
}

// Each thread writes its own key, so the final values are known whatever the interleaving, while
// all of them read key0 and save the shared file.
TEST_F(PreferencesTest, CallsFromSeveralThreadsAreSerialised) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      const std::string key = "key" + std::to_string(t);
      for (int i = 0; i < 50; ++i) {
        SetInt(key.c_str(), i);
        CFPreferencesGetAppIntegerValue(CFSTR("key0"), kApp, nullptr);
        // Saves at i = 0, 10, 20, 30 and 40, so changes and saves overlap between threads. The
        // values 41 to 49 may still be only in memory when a thread ends.
        if (i % 10 == 0) CFPreferencesAppSynchronize(kApp);
      }
    });
  for (auto& t : threads) t.join();
  // Saves what the threads left pending; the reload after it makes the last checks read from the
  // file, where each key must hold 49.
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  TBPreferencesReload();
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(TBConstantString(("key" + std::to_string(t)).c_str()), kApp, nullptr),
              49);
}

}  // namespace
