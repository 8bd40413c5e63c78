// Property lists as JSON: every kind of value through text and back, what is refused (with a
// reason) on reading and on writing, and files: read statuses and atomic replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/TempDir.h"
#include "support/Utf8.h"
#include "toolbox/PropertyList.h"

namespace {

using testsupport::TempDir;

// Owns one reference to a Core Foundation object and releases it when the scope ends, also when an
// ASSERT leaves the test early. Null is allowed and skipped, since CFRelease must not be given
// null. Copying is deleted because two holders would release the same reference twice.
struct Held {
  explicit Held(CFTypeRef o) : object(o) {}
  ~Held() {
    if (object) CFRelease(object);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  CFTypeRef object;
};

// The caller owns the returned list, which is null when the text is refused. With a reason given,
// it receives the explanation, or an empty string when there is none; otherwise the explanation is
// released here.
CFTypeRef FromText(const std::string& text, std::string* reason = nullptr) {
  CFStringRef why = nullptr;
  CFTypeRef list = TBPropertyListCreateWithJSONData(reinterpret_cast<const UInt8*>(text.data()),
                                                    static_cast<CFIndex>(text.size()), &why);
  if (reason)
    *reason = why ? testsupport::TakeUtf8(why) : std::string();
  else if (why)
    CFRelease(why);
  return list;
}

// A list the writer refuses comes back as "(null)", so a test can compare a refusal like any other
// text. The bytes are copied before Held releases the data.
std::string ToText(CFTypeRef list) {
  Held data(TBPropertyListCreateJSONData(list));
  if (!data.object) return "(null)";
  auto bytes = static_cast<CFDataRef>(data.object);
  return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                     static_cast<size_t>(CFDataGetLength(bytes)));
}

// The type callbacks make the dictionary retain what is put in it, so a test's Held may still
// release its own reference to a value. They also let CFEqual compare keys and values by content.
// The caller owns the result.
CFMutableDictionaryRef NewDictionary() {
  return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// Reads the bytes as they are on disk. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PropertyListTest, EveryKindOfValueComesBackEqualThroughText) {
  // 5000000000 does not fit in 32 bits, so "big" shows that integers are not narrowed. A
  // dictionary with the single key "data" stands for bytes and reads as CFData, not as a
  // dictionary.
  Held list(FromText(R"({"name": "Warm Pad", "count": 3, "big": 5000000000, "cutoff": 632.5, "on": true,
                         "bytes": {"data": "AAEC/w=="}, "list": [1, "two", [], {}], "nested": {"a": {"b": -1}}})"));
  ASSERT_NE(list.object, nullptr);
  auto dictionary = static_cast<CFDictionaryRef>(list.object);
  EXPECT_EQ(CFDictionaryGetCount(dictionary), 8);
  auto on = static_cast<CFNumberRef>(CFDictionaryGetValue(dictionary, CFSTR("on")));
  SInt32 one = 0;
  ASSERT_TRUE(CFNumberGetValue(on, kCFNumberSInt32Type, &one));
  EXPECT_EQ(one, 1) << "true reads as the integer 1";
  auto bytes = static_cast<CFDataRef>(CFDictionaryGetValue(dictionary, CFSTR("bytes")));
  ASSERT_EQ(CFGetTypeID(bytes), CFDataGetTypeID());
  EXPECT_EQ(CFDataGetLength(bytes), 4);
  EXPECT_EQ(CFDataGetBytePtr(bytes)[3], 0xFF);
  auto cutoff = static_cast<CFNumberRef>(CFDictionaryGetValue(dictionary, CFSTR("cutoff")));
  EXPECT_TRUE(CFNumberIsFloatType(cutoff));

  const std::string text = ToText(list.object);
  EXPECT_EQ(text.back(), '\n');
  Held again(FromText(text));
  EXPECT_TRUE(CFEqual(list.object, again.object)) << text;
  // CFEqual does not see the order of keys or the spacing; comparing the two texts does.
  EXPECT_EQ(ToText(again.object), text) << "a rewrite is the same text";
}

TEST(PropertyListTest, AFloatThatWasAFloat32KeepsItsValueExactly) {
  Held dictionary(NewDictionary());
  // 0.3f is really 0.300000011920929 or so. Were it written as the short 0.3, it would read back
  // as a different double and the comparison below would fail.
  const Float32 value = 0.3f;
  Held number(CFNumberCreate(nullptr, kCFNumberFloat32Type, &value));
  // Held keeps a const pointer, so the cast goes back to the mutable type the dictionary was made
  // with.
  CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void*>(dictionary.object)), CFSTR("Gain"),
                       number.object);
  Held back(FromText(ToText(dictionary.object)));
  EXPECT_TRUE(CFEqual(dictionary.object, back.object));
}

// One refused text. The name becomes part of the test's name, so it must be unique and made of
// letters and digits; the reason is a piece to look for in the message, not the whole of it.
struct Refusal {
  const char* name;
  const char* text;
  const char* reason;
};

// GoogleTest finds this by its name and prints a row with it, instead of the raw bytes of the
// struct.
void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

class RefusedTextTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedTextTest, GivesNoListAndSaysWhy) {
  std::string reason;
  Held list(FromText(GetParam().text, &reason));
  EXPECT_EQ(list.object, nullptr);
  EXPECT_NE(reason.find(GetParam().reason), std::string::npos) << "said: " << reason;
}

// Columns count from 1. The CutOff text has 11 characters, so it ends at column 12, one past the
// last. In NotALiteral the n at column 8 could still begin null, and the o at column 9 is the
// first character that cannot follow. Paths name keys and array positions from 0, as in /a/0.
// HugeNumber is 2^64 - 1, above the largest signed 64-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedTextTest,
    ::testing::Values(Refusal{"CutOff", "{\"a\": [1, 2", "it is cut off: its text ends at line 1, column 12"},
                      Refusal{"Empty", "", "it holds no text"},
                      Refusal{"NotALiteral", "{\n  \"a\": no}",
                              "it is not JSON text: line 2, column 9 holds what the format does not allow there"},
                      Refusal{"Null", "{\"a\": {\"b\": null}}", "null at /a/b"},
                      Refusal{"BadBase64", "{\"a\": [{\"data\": \"%%%\"}]}", "not base64 at /a/0"},
                      Refusal{"HugeNumber", "{\"a\": 18446744073709551615}", "a number out of range at /a"},
                      Refusal{"TooDeep",
                              "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]"
                              "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
                              "nested too deeply"},
                      Refusal{"NotUtf8", "{\"a\": \"\xff\xfe\"}", "it is not JSON text: line 1, column"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(PropertyListTest, WhatJsonCannotHoldIsNotWritten) {
  Held dictionary(NewDictionary());
  auto mutableDictionary = static_cast<CFMutableDictionaryRef>(const_cast<void*>(dictionary.object));
  // JSON has no way to write a number that is not a number, so the whole list is refused, not just
  // this value.
  const Float64 notANumber = std::nan("");
  Held number(CFNumberCreate(nullptr, kCFNumberFloat64Type, &notANumber));
  CFDictionarySetValue(mutableDictionary, CFSTR("x"), number.object);
  EXPECT_EQ(ToText(dictionary.object), "(null)");

  // A dictionary that would read back as data.
  Held lookalike(NewDictionary());
  CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void*>(lookalike.object)), CFSTR("data"),
                       CFSTR("AAEC"));
  EXPECT_EQ(ToText(lookalike.object), "(null)");
  TempDir folder;
  CFStringRef why = nullptr;
  EXPECT_EQ(TBPropertyListWriteFile(lookalike.object, (folder.path() + "/x.json").c_str(), &why), paramErr);
  EXPECT_FALSE(testsupport::TakeUtf8(why).empty());
  // A refused list leaves no file at all, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/x.json"));
}

TEST(PropertyListTest, AFileIsWrittenWholeIntoNewFoldersAndReadBack) {
  TempDir folder;
  const std::string path = folder.path() + "/a/b/state.json";
  Held list(FromText("{\"Gain\": 0.5}"));
  ASSERT_EQ(TBPropertyListWriteFile(list.object, path.c_str(), nullptr), noErr);
  CFPropertyListRef read = nullptr;
  ASSERT_EQ(TBPropertyListReadFile(path.c_str(), &read, nullptr), noErr);
  Held held(read);
  EXPECT_TRUE(CFEqual(list.object, read));
  // Replaced as a whole, with nothing left beside it.
  Held other(FromText("{\"Gain\": 0.25}"));
  ASSERT_EQ(TBPropertyListWriteFile(other.object, path.c_str(), nullptr), noErr);
  EXPECT_EQ(ReadFile(path), ToText(other.object));
  int files = 0;
  // The cast to void only keeps the compiler from warning of an unused variable.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path() + "/a/b")) ++files, (void)entry;
  EXPECT_EQ(files, 1);
}

// The mask drops the file type from st_mode and keeps the permission bits with setuid, setgid and
// sticky. A path that cannot be examined fails the test and gives 0.
mode_t Mode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Preferences and state are the user's alone whatever the umask; the user's own work (a saved
// sound) is made as any file the user makes, new or replaced, with the folders made for it.
TEST(PropertyListTest, PrivateFilesStayTheUsersAloneAndTheUsersWorkFollowsTheUmask) {
  // umask can only be read by setting it, so this call is made for the value it returns; the loop
  // sets its own masks, and the last line puts the old one back.
  const mode_t before = umask(022);
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    umask(mask);
    // A new folder for each mask, so that the folders and files below are created under that mask.
    TempDir folder;
    Held list(FromText("{\"Gain\": 0.5}"));
    const std::string kept = folder.path() + "/config/korvani/state.json";
    const std::string work = folder.path() + "/data/sounds/pad.korvani-sound";
    for (int time = 0; time < 2; ++time) {  // made, then replaced
      ASSERT_EQ(TBPropertyListWriteFile(list.object, kept.c_str(), nullptr), noErr);
      ASSERT_EQ(TBPropertyListWriteUserFile(list.object, work.c_str(), nullptr), noErr);
      EXPECT_EQ(Mode(kept), 0600u);
      // Mask 022 gives 0644, 077 gives 0600 and 002 gives 0664. The folder below gets 0755, 0700
      // and 0775 in the same way.
      EXPECT_EQ(Mode(work), 0666u & ~mask);
    }
    EXPECT_EQ(Mode(folder.path() + "/config/korvani"), 0700u);
    EXPECT_EQ(Mode(folder.path() + "/data/sounds"), 0777u & ~mask);
    EXPECT_EQ(ReadFile(work), ToText(list.object));
  }
  umask(before);
}

TEST(PropertyListTest, WhatCannotBeReplacedStaysAsItWasWithNothingLeftBeside) {
  TempDir folder;
  // A folder with something in it where the file should go: the rename over it fails.
  const std::string path = folder.path() + "/state.json";
  folder.WriteFile("state.json/kept", "kept");
  Held list(FromText("{\"new\": 2}"));
  CFStringRef why = nullptr;
  EXPECT_EQ(TBPropertyListWriteFile(list.object, path.c_str(), &why), ioErr);
  EXPECT_NE(testsupport::TakeUtf8(why).find("cannot replace"), std::string::npos);
  // The failed write has not touched what stood in the way.
  EXPECT_EQ(ReadFile(path + "/kept"), "kept");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) ++files, (void)entry;
  EXPECT_EQ(files, 1) << "the temporary file is gone";
  // A file where a folder should be: nothing is made.
  const std::string below = folder.WriteFile("plain", "text") + "/state.json";
  EXPECT_EQ(TBPropertyListWriteFile(list.object, below.c_str(), nullptr), ioErr);
  EXPECT_EQ(ReadFile(folder.path() + "/plain"), "text");
}

// One state of the file on disk, with the status and a piece of the reason that reading it must
// give.
struct ReadCase {
  const char* name;
  const char* contents;  // null: no file; "/": a folder in its place
  OSStatus status;
  const char* reason;
};

void PrintTo(const ReadCase& row, std::ostream* out) { *out << row.name; }

class ReadFileTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFileTest, SaysWhatIsWrongWithTheFile) {
  const ReadCase& row = GetParam();
  TempDir folder;
  const std::string path = folder.path() + "/state.json";
  // The null check comes first, because a std::string cannot be made from a null pointer.
  if (row.contents != nullptr && std::string(row.contents) == "/")
    std::filesystem::create_directory(path);
  else if (row.contents != nullptr)
    folder.WriteFile("state.json", row.contents);
  // Starts as a pointer that is not null and is never followed, so the check for null below shows
  // that a failed read clears the caller's variable.
  CFPropertyListRef list = reinterpret_cast<CFPropertyListRef>(1);
  CFStringRef why = nullptr;
  EXPECT_EQ(TBPropertyListReadFile(path.c_str(), &list, &why), row.status);
  EXPECT_EQ(list, nullptr);
  EXPECT_NE(testsupport::TakeUtf8(why).find(row.reason), std::string::npos);
}

// White space alone counts as empty. Damaged text gives the same kind of reason as reading from
// memory does, here with paramErr.
INSTANTIATE_TEST_SUITE_P(Files, ReadFileTest,
                         ::testing::Values(ReadCase{"Missing", nullptr, fnfErr, "no such file"},
                                           ReadCase{"AFolder", "/", ioErr, "a folder is in its place"},
                                           ReadCase{"Empty", "", paramErr, "it is empty"},
                                           ReadCase{"Blank", " \n\t\n", paramErr, "it is empty"},
                                           ReadCase{"Damaged", "{\"a\": ", paramErr, "it is cut off"}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace
