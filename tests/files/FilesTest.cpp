// File references and specs: paths made into refs and back, missing and foreign records, long
// paths, names, extensions and the MIDI file type by content.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "toolbox/Files.h"

namespace {

// Checks the toolbox's file records against real files in a temporary folder. A test writes a
// file, turns its path into an FSRef, FSSpec or URL, and turns that back into a path, a name or
// another record to compare. Two records for one path must be equal byte for byte, which is why
// memcmp serves as the comparison. The small helpers turn failures and null strings into marker
// texts, so that tables can expect them like other values.
const UInt8* U(const std::string& s) { return reinterpret_cast<const UInt8*>(s.c_str()); }

// The buffer is far larger than PATH_MAX, so the deep paths fit too. The error text cannot be
// mistaken for a result, since real paths here start with a slash.
std::string PathOf(const FSRef& ref) {
  std::vector<UInt8> buffer(70000);
  if (FSRefMakePath(&ref, buffer.data(), static_cast<UInt32>(buffer.size())) != noErr) return "<error>";
  return reinterpret_cast<const char*>(buffer.data());
}

// Takes over the caller's reference: the text is copied out before the string is released, so the
// argument must not be used afterwards. Null becomes a marker text that tests can expect.
std::string Take(CFStringRef s) {
  if (!s) return "<null>";
  std::string text = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
  CFRelease(s);
  return text;
}

// The length is given because the data holds zero bytes; built from the literal alone, the string
// would end after the four letters MThd.
const std::string kMidiBytes("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk\0\0\0\x04\0\xFF\x2F\0", 26);

// Removes a tree of any depth, which std::filesystem cannot do past PATH_MAX.
void RemoveTree(int parent, const char* name) {
  // Opening by a single name relative to the parent keeps each call short however deep the tree
  // is. O_NOFOLLOW makes a symbolic link fail here, so the link itself is unlinked below and its
  // target is left alone.
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) {
    std::vector<std::string> children;
    // closedir also closes the descriptor it was given, so it gets a duplicate and fd stays open
    // for the children.
    if (DIR* dir = fdopendir(dup(fd))) {
      while (dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) children.emplace_back(entry->d_name);
      closedir(dir);
    }
    // The names were collected and the listing closed first, so nothing is removed while the
    // folder is being read, and one descriptor per level stays open during the descent.
    for (const auto& child : children) RemoveTree(fd, child.c_str());
    close(fd);
    // A folder can be removed only when empty, so this comes after its children.
    unlinkat(parent, name, AT_REMOVEDIR);
  } else {
    // Reached for plain files, links and names that do not exist. The result is ignored, so a test
    // that made no deep folder needs no special case.
    unlinkat(parent, name, 0);
  }
}

class FilesTest : public testing::Test {
 protected:
  // Runs before mTemp is destroyed, as members go after the destructor's body, so the deep folders
  // are gone when the temporary folder is cleaned up.
  ~FilesTest() override { RemoveTree(AT_FDCWD, (mTemp.path() + "/deep").c_str()); }

  std::string Write(const std::string& name, const std::string& contents = "") {
    return mTemp.WriteFile(name, contents);
  }

  // A file below folders whose whole path is longer than PATH_MAX, made one folder at a time.
  std::string WriteDeep(const std::string& leaf, const std::string& contents) {
    return mTemp.WriteDeepFile(leaf, contents);
  }

  // A failure is reported with the path but does not stop the test, since a function returning a
  // value cannot use ASSERT.
  FSRef Ref(const std::string& path) {
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(U(path), &ref, nullptr), noErr) << path;
    return ref;
  }

  testsupport::TempDir mTemp;
};

TEST_F(FilesTest, PathMakesARefThatGivesThePathBack) {
  const std::string path = Write("some folder/a song.mid");
  FSRef ref;
  // Starts as the wrong answer, so the check below passes only if the call really wrote to it.
  Boolean isDirectory = true;
  ASSERT_EQ(FSPathMakeRef(U(path), &ref, &isDirectory), noErr);
  EXPECT_FALSE(isDirectory);
  EXPECT_EQ(PathOf(ref), path);

  FSRef again = Ref(path);
  EXPECT_EQ(std::memcmp(&ref, &again, sizeof ref), 0) << "one path, one reference";

  // Eight bytes cannot hold this path and its closing zero; the call must fail and not hand back a
  // shortened path.
  UInt8 small[8];
  EXPECT_NE(FSRefMakePath(&ref, small, sizeof small), noErr);

  FSRef folder;
  // The trailing slash is accepted but is not part of the path that comes back.
  ASSERT_EQ(FSPathMakeRef(U(mTemp.path() + "/some folder/"), &folder, &isDirectory), noErr);
  EXPECT_TRUE(isDirectory);
  EXPECT_EQ(PathOf(folder), mTemp.path() + "/some folder");
}

TEST_F(FilesTest, MissingFilesAreNotFound) {
  const std::string plain = Write("plain");
  FSRef ref;
  FSSpec spec;
  // Three ways to be missing: no such name, a path leading through a plain file, and a missing
  // folder on the way. The system reports the second as "not a directory", yet all must give the
  // same error.
  for (const std::string& missing :
       {mTemp.path() + "/absent.mid", plain + "/inside", mTemp.path() + "/no/such/folder"}) {
    EXPECT_EQ(FSPathMakeRef(U(missing), &ref, nullptr), fnfErr) << missing;
    EXPECT_EQ(FSMakeFSSpecFromPath(U(missing), &spec), fnfErr) << missing;
  }
}

TEST_F(FilesTest, ARemovedFileIsNotFoundThroughItsRecords) {
  const std::string path = Write("gone.mid");
  FSRef ref = Ref(path);
  FSSpec spec;
  ASSERT_EQ(FSMakeFSSpecFromPath(U(path), &spec), noErr);
  // Removed after both records were made, so the calls below must look at the disk again and
  // cannot rely on what was found earlier.
  unlink(path.c_str());
  FSRef out;
  EXPECT_EQ(FSpMakeFSRef(&spec, &out), fnfErr);
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), fnfErr);
  EXPECT_EQ(PathOf(ref), path);  // the reference still names where the file was
}

TEST_F(FilesTest, ZeroedOrForeignRecordsAreRefused) {
  FSRef zero{};
  FSRef foreign;
  // A record that is neither empty nor made by the toolbox, so a check for zeros alone would let
  // it through.
  std::memset(&foreign, 0x5A, sizeof foreign);
  FSSpec zeroSpec{};
  UInt8 path[256];
  LSItemInfoRecord info{};
  FSRef out;
  FSSpec spec;
  for (const FSRef* bad : {&zero, &foreign}) {
    EXPECT_NE(FSRefMakePath(bad, path, sizeof path), noErr);
    EXPECT_NE(LSCopyItemInfoForRef(bad, kLSRequestExtension, &info), noErr);
    EXPECT_NE(FSGetCatalogInfo(bad, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    EXPECT_EQ(CFURLCreateFromFSRef(nullptr, bad), nullptr);
  }
  EXPECT_NE(FSpMakeFSRef(&zeroSpec, &out), noErr);

  // A record whose id is beyond the table is refused too.
  ASSERT_EQ(FSMakeFSSpecFromPath(U(Write("real")), &spec), noErr);
  // The spec comes from a real file and just its id is changed, so the refusal must come from the
  // id.
  spec.parID += 1000000;
  EXPECT_NE(FSpMakeFSRef(&spec, &out), noErr);
}

TEST_F(FilesTest, Utf8NamesAndTheirSpecs) {
  const std::string name = "\xC3\xA9t\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC.mid";  // été – 日本.mid
  const std::string path = Write(name, kMidiBytes);
  FSRef ref = Ref(path);
  EXPECT_EQ(PathOf(ref), path);

  FSSpec spec;
  HFSUniStr255 unicode;
  FSRef parent;
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &unicode, &spec, &parent), noErr);
  // The name is a Pascal string: a length byte, then the characters. The length counts UTF-8
  // bytes, 20 for this name.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(spec.name + 1), spec.name[0]), name);
  // Here the length counts UTF-16 units: the same name has 12, and the first Japanese character is
  // at index 6.
  EXPECT_EQ(unicode.length, 12);
  EXPECT_EQ(unicode.unicode[0], 0x00E9);
  EXPECT_EQ(unicode.unicode[6], 0x65E5);
  EXPECT_EQ(PathOf(parent), mTemp.path());

  FSRef back;
  ASSERT_EQ(FSpMakeFSRef(&spec, &back), noErr);
  EXPECT_EQ(std::memcmp(&ref, &back, sizeof ref), 0);
}

TEST_F(FilesTest, TheParentOfATopLevelItemIsTheRoot) {
  FSRef tmp = Ref("/tmp"), parent;
  ASSERT_EQ(FSGetCatalogInfo(&tmp, kFSCatInfoNone, nullptr, nullptr, nullptr, &parent), noErr);
  EXPECT_EQ(PathOf(parent), "/");
  FSRef root = Ref("/");
  FSSpec spec;
  // Asking about the root succeeds with an empty name. The parent variable still held "/" from the
  // call above, so the error text below also shows that it was overwritten.
  ASSERT_EQ(FSGetCatalogInfo(&root, kFSCatInfoNone, nullptr, nullptr, &spec, &parent), noErr);
  EXPECT_EQ(spec.name[0], 0);
  EXPECT_EQ(PathOf(parent), "<error>") << "the root has no parent";
}

// The name is 84 bytes long and a spec has room for 63. Cutting at 63 would leave half a
// character, so the cut falls at 62.
TEST_F(FilesTest, ASpecNameShowsWholeCharactersThatFit) {
  std::string name;
  for (int i = 0; i < 40; ++i) name += "\xC3\xA9";  // 80 bytes of two-byte characters
  name += ".mid";
  const std::string path = Write(name);
  FSSpec spec;
  ASSERT_EQ(FSMakeFSSpecFromPath(U(path), &spec), noErr);
  EXPECT_EQ(spec.name[0], 62);  // 31 whole characters; a 32nd would need byte 64
  EXPECT_EQ(std::string(reinterpret_cast<char*>(spec.name + 1), spec.name[0]), name.substr(0, 62));
  FSRef ref;
  ASSERT_EQ(FSpMakeFSRef(&spec, &ref), noErr);
  EXPECT_EQ(PathOf(ref), path) << "the spec names the file, not its shortened name";
}

TEST_F(FilesTest, PathsLongerThanTheKernelTakesInOneCall) {
  const std::string path = WriteDeep("deep song.bin", kMidiBytes);
  // Makes sure the path really is over the limit; otherwise the rest would pass without testing
  // anything special.
  ASSERT_GT(path.size(), static_cast<size_t>(PATH_MAX));
  FSRef ref = Ref(path);
  EXPECT_EQ(PathOf(ref), path);

  FSSpec spec;
  ASSERT_EQ(FSMakeFSSpecFromPath(U(path), &spec), noErr);
  FSRef fromSpec;
  ASSERT_EQ(FSpMakeFSRef(&spec, &fromSpec), noErr);
  EXPECT_EQ(PathOf(fromSpec), path);

  LSItemInfoRecord info{};
  // Both requests go in one call. The extension is "bin", so the MIDI type can come only from
  // reading the file.
  ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestExtension | kLSRequestTypeCreator, &info), noErr);
  EXPECT_EQ(info.filetype, static_cast<OSType>('Midi')) << "read by content through the long path";
  EXPECT_EQ(Take(info.extension), "bin");

  CFURLRef url = CFURLCreateFromFSRef(nullptr, &ref);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(Take(CFURLCopyLastPathComponent(url)), "deep song.bin");
  FSRef fromUrl;
  EXPECT_TRUE(CFURLGetFSRef(url, &fromUrl));
  EXPECT_EQ(std::memcmp(&ref, &fromUrl, sizeof ref), 0);
  CFRelease(url);
}

// The extension is what follows the last dot, with its case kept: "a.b.smf" gives "smf". A dot
// that starts or ends the name begins none, so ".bashrc" has no extension while ".hidden.mid" has
// "mid".
TEST_F(FilesTest, Extensions) {
  struct Case {
    const char* name;
    const char* extension;
  } cases[] = {
      {"song.mid", "mid"},
      {"Song.MIDI", "MIDI"},
      {"a.b.smf", "smf"},
      {"x", "<null>"},
      {".bashrc", "<null>"},
      {"trailing.", "<null>"},
      {"\xC3\xA9t\xC3\xA9.rmid", "rmid"},
      {".hidden.mid", "mid"},
  };
  for (const Case& c : cases) {
    FSRef ref = Ref(Write(c.name));
    LSItemInfoRecord info{};
    ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestExtension, &info), noErr);
    EXPECT_EQ(Take(info.extension), c.extension) << c.name;
  }
}

TEST_F(FilesTest, MidiTypeByContentNotByName) {
  struct Case {
    const char* name;
    std::string contents;
    bool midi;
  } cases[] = {
      {"a.bin", kMidiBytes, true},        // by content
      {"noextension", kMidiBytes, true},  // by content
      {"empty.mid", "", false},           // a name is no type
      {"x.kar", "text\n", false},         // karaoke by name, text by content
      {"notes.txt", "MThx is not it", false},
      {"random.bin", std::string("\x01\x02\x03\x04", 4), false},
  };
  for (const Case& c : cases) {
    FSRef ref = Ref(Write(c.name, c.contents));
    LSItemInfoRecord info{};
    ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestTypeCreator, &info), noErr);
    // A type of zero means that none was recognised. "MThx" shares three letters with the real
    // header, so all four must be compared.
    EXPECT_EQ(info.filetype, c.midi ? static_cast<OSType>('Midi') : 0u) << c.name;
  }
}

TEST_F(FilesTest, URLsAndRefsConvert) {
  const std::string path = Write("tune.smf");
  FSRef ref = Ref(path);
  CFURLRef url = CFURLCreateFromFSRef(nullptr, &ref);
  ASSERT_NE(url, nullptr);
  // Take releases the copied strings; the URL is a separate reference and is released at the end.
  EXPECT_EQ(Take(CFURLCopyFileSystemPath(url, 0)), path);
  EXPECT_EQ(Take(CFURLCopyLastPathComponent(url)), "tune.smf");
  FSRef back;
  ASSERT_TRUE(CFURLGetFSRef(url, &back));
  EXPECT_EQ(std::memcmp(&ref, &back, sizeof ref), 0);
  CFRelease(url);

  const std::string missing = mTemp.path() + "/missing.smf";
  // A URL can be made for a file that does not exist, but turning it into a reference must fail.
  CFURLRef absent =
      CFURLCreateFromFileSystemRepresentation(nullptr, U(missing), static_cast<CFIndex>(missing.size()), false);
  EXPECT_FALSE(CFURLGetFSRef(absent, &back));
  CFRelease(absent);
}

TEST_F(FilesTest, TheTableIsSafeFromManyThreads) {
  constexpr int kThreads = 8, kFiles = 50;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(Write("f" + std::to_string(i)));
  std::vector<std::thread> threads;
  // One counter per thread, so the threads share no counter, and the results are checked on the
  // main thread after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round)
        for (int i = 0; i < kFiles; ++i) {
          // The threads start seven files apart, at 0, 7, 14 and so on up to 49, so they ask for
          // different files at the same time and still meet on the same ones. In all there are 8 x
          // 4 x 50 = 1600 conversions.
          const std::string& path = paths[(i + t * 7) % kFiles];
          FSRef ref;
          if (FSPathMakeRef(U(path), &ref, nullptr) != noErr || PathOf(ref) != path) ++failures[t];
        }
    });
  for (auto& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
