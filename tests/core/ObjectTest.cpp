// Counted objects other than strings: numbers, data, URLs, equality and status texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Ref.h"
#include "toolbox/AUGraph.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/AudioUnit.h"
#include "toolbox/CoreFoundation.h"
#include "toolbox/MIDIServices.h"
#include "toolbox/MusicPlayer.h"

namespace {

using coretest::Ref;

// Checks counted numbers, byte data, file URLs, equality across them and the text for status
// codes. The small helpers create an object from a plain value and hand the caller a reference to
// release; most tests put it straight into a Ref, while the conversion table releases its numbers
// in its own loop. Utf8 works the other way round and uses up the reference it is given. Several
// cases sit at numeric limits, such as 2^53+1, where a detour through a double would change the
// answer.
CFNumberRef Int32(SInt32 v) { return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v); }
CFNumberRef Int64(SInt64 v) { return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v); }
CFNumberRef Double(Float64 v) { return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v); }
CFNumberRef Float(Float32 v) { return CFNumberCreate(nullptr, kCFNumberFloat32Type, &v); }

TEST(NumbersTest, KeepIntegerOrFloatType) {
  Ref i(Int32(-7)), l(Int64(1LL << 40)), d(Double(0.5)), f(Float(0.25f));
  // Ref stores an untyped reference, so the number calls need this cast. It takes no extra
  // reference; the Ref stays the owner.
  auto n = [](const Ref& r) { return static_cast<CFNumberRef>(r.object); };
  EXPECT_FALSE(CFNumberIsFloatType(n(i)));
  EXPECT_FALSE(CFNumberIsFloatType(n(l)));
  EXPECT_TRUE(CFNumberIsFloatType(n(d)));
  EXPECT_TRUE(CFNumberIsFloatType(n(f)));
  EXPECT_EQ(CFNumberGetType(n(i)), kCFNumberSInt32Type);
  EXPECT_EQ(CFNumberGetType(n(l)), kCFNumberSInt64Type);
  EXPECT_EQ(CFNumberGetType(n(d)), kCFNumberFloat64Type);
  // The type ID tells what sort of object it is, a number, and is separate from the number type
  // checked above.
  EXPECT_EQ(CFGetTypeID(i.object), CFNumberGetTypeID());
}

TEST(NumbersTest, GetValueReportsWhetherTheValueFits) {
  struct Case {
    const char* what;
    CFNumberRef number;
    CFNumberType as;
    // The expected return value: true only if the stored number survives the conversion unchanged.
    // 2.5 read as an int32 gives false, and -3.0 gives true.
    bool exact;
    // Checked for inexact reads as well, since a value is still written then. 2^40 and 1e300 read
    // as int32 give the largest int32, 2147483647; 2.5 is cut to 2; NaN becomes 0.
    Float64 value;  // what was written, read back as a double
  } cases[] = {
      {"int32 as int32", Int32(-1234), kCFNumberSInt32Type, true, -1234},
      {"int32 as double", Int32(77), kCFNumberFloat64Type, true, 77},
      {"int64 too big for int32", Int64(1LL << 40), kCFNumberSInt32Type, false, 2147483647.0},
      {"int64 as int64", Int64(-(1LL << 40)), kCFNumberSInt64Type, true, -1099511627776.0},
      {"2^53+1 as double", Int64((1LL << 53) + 1), kCFNumberFloat64Type, false, 9007199254740992.0},
      {"2.5 as int32", Double(2.5), kCFNumberSInt32Type, false, 2},
      {"-3.0 as int32", Double(-3.0), kCFNumberSInt32Type, true, -3},
      {"1e300 as int32", Double(1e300), kCFNumberSInt32Type, false, 2147483647.0},
      {"0.1 as float32", Double(0.1), kCFNumberFloat32Type, false, static_cast<Float64>(0.1f)},
      {"0.25f as double", Float(0.25f), kCFNumberFloat64Type, true, 0.25},
      {"NaN as int64", Double(std::nan("")), kCFNumberSInt64Type, false, 0},
  };
  for (const Case& c : cases) {
    // Stops the test on a null number, before the calls below would use it.
    ASSERT_NE(c.number, nullptr) << c.what;
    Float64 written = 0;
    bool exact = false;
    // The number is written through an untyped pointer, so the variable must have exactly the size
    // and type asked for. Each branch declares its own and then widens it to a double, so that one
    // comparison serves the whole table.
    switch (c.as) {
      case kCFNumberSInt32Type: {
        SInt32 v = 0;
        exact = CFNumberGetValue(c.number, c.as, &v);
        written = v;
        break;
      }
      case kCFNumberSInt64Type: {
        SInt64 v = 0;
        exact = CFNumberGetValue(c.number, c.as, &v);
        // The only int64 results in the table are -2^40 and 0, which a double holds exactly, so
        // the cast loses nothing. A new case beyond 2^53 could be rounded here.
        written = static_cast<Float64>(v);
        break;
      }
      case kCFNumberFloat32Type: {
        Float32 v = 0;
        exact = CFNumberGetValue(c.number, c.as, &v);
        // Widening a float to a double is exact. The 0.1 case therefore expects the double value
        // of 0.1f, which differs from 0.1 itself.
        written = v;
        break;
      }
      default: {
        Float64 v = 0;
        exact = CFNumberGetValue(c.number, c.as, &v);
        written = v;
      }
    }
    EXPECT_EQ(exact, c.exact) << c.what;
    EXPECT_EQ(written, c.value) << c.what;
    // The table holds bare references rather than Refs, so each number is released here once its
    // checks are done.
    CFRelease(c.number);
  }
}

TEST(NumbersTest, EqualComparesValues) {
  Ref one(Int32(1)), oneLong(Int64(1)), oneFloat(Double(1.0)), half(Double(0.5)), nan1(Double(NAN)), nan2(Double(NAN));
  EXPECT_TRUE(CFEqual(one.object, oneLong.object));
  EXPECT_TRUE(CFEqual(one.object, oneFloat.object));
  EXPECT_FALSE(CFEqual(one.object, half.object));
  // Two NaN numbers count as equal here, unlike with the == operator on doubles.
  EXPECT_TRUE(CFEqual(nan1.object, nan2.object));
  // The integer is 9007199254740993. As a double it would round to 9007199254740992 and wrongly
  // match bigFloat, so integer and float have to be compared exactly.
  Ref big(Int64((1LL << 53) + 1)), bigFloat(Double(9007199254740992.0));
  EXPECT_FALSE(CFEqual(big.object, bigFloat.object));  // not rounded through a double
}

TEST(NumbersTest, UnknownTypeOrNullValueGivesNull) {
  SInt32 v = 1;
  // Both calls are expected to return null, which leaves nothing to release.
  EXPECT_EQ(CFNumberCreate(nullptr, 99, &v), nullptr);
  EXPECT_EQ(CFNumberCreate(nullptr, kCFNumberSInt32Type, nullptr), nullptr);
}

TEST(DataTest, HoldsACopyOfTheBytes) {
  UInt8 bytes[] = {0, 1, 2, 0xFF};
  Ref data(CFDataCreate(nullptr, bytes, sizeof bytes));
  // Changes the source after the data was made; byte 0 must still read 0 below, which shows the
  // bytes were copied.
  bytes[0] = 9;
  auto d = static_cast<CFDataRef>(data.object);
  ASSERT_EQ(CFDataGetLength(d), 4);
  EXPECT_EQ(CFDataGetBytePtr(d)[0], 0);
  EXPECT_EQ(CFDataGetBytePtr(d)[3], 0xFF);
  EXPECT_EQ(CFGetTypeID(d), CFDataGetTypeID());

  // The second object holds only the first three of the four bytes. A shared beginning is not
  // enough to be equal; the lengths must match too.
  Ref same(CFDataCreate(nullptr, CFDataGetBytePtr(d), 4)), shorter(CFDataCreate(nullptr, CFDataGetBytePtr(d), 3));
  EXPECT_TRUE(CFEqual(data.object, same.object));
  EXPECT_FALSE(CFEqual(data.object, shorter.object));
  // A null pointer is accepted when the length is zero, and the result is a real object of length
  // 0, not null.
  Ref empty(CFDataCreate(nullptr, nullptr, 0));
  ASSERT_NE(empty.object, nullptr);
  EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(empty.object)), 0);
  // A negative length is refused with null, even though the pointer is valid.
  EXPECT_EQ(CFDataCreate(nullptr, bytes, -1), nullptr);
}

TEST(EqualTest, DifferentTypesAreNeverEqual) {
  Ref number(Int32(0)), data(CFDataCreate(nullptr, nullptr, 0));
  EXPECT_FALSE(CFEqual(number.object, data.object));
  EXPECT_FALSE(CFEqual(CFSTR(""), data.object));
}

// Passes pointer and length, so the path is not read as a null-terminated string. The caller owns
// the result, which is null for an empty path. The directory flag matters beyond the path text: it
// takes part in equality.
CFURLRef Url(const std::string& path, bool directory = false) {
  return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                 static_cast<CFIndex>(path.size()), directory);
}

// Takes over the caller's reference: the text is copied first and the string released after,
// because the character pointer belongs to the string. Pass only strings from a create or copy
// call, not borrowed ones. Null turns into "<null>", so a failed copy shows up as a readable
// mismatch.
std::string Utf8(CFStringRef s) {
  std::string text = s ? CFStringGetCStringPtr(s, kCFStringEncodingUTF8) : "<null>";
  if (s) CFRelease(s);
  return text;
}

TEST(URLsTest, LastPathComponent) {
  struct Case {
    std::string path;
    bool directory;
    const char* last;
  } cases[] = {
      {"/home/me/song.mid", false, "song.mid"},
      {"/home/me/Lieder/", true, "Lieder"},
      {"/home/me/\xC3\xA9t\xC3\xA9.midi", false, "\xC3\xA9t\xC3\xA9.midi"},
      {"/", true, "/"},
      {"/" + std::string(5000, 'd') + "/long name.mid", false, "long name.mid"},
  };
  // A directory's trailing slash is not part of its last component, so "/home/me/Lieder/" gives
  // "Lieder", while the root has nothing else to give and stays "/". The path with a
  // 5000-character folder name catches any fixed-size buffer on the way.
  for (const Case& c : cases) {
    Ref url(Url(c.path, c.directory));
    ASSERT_NE(url.object, nullptr) << c.path;
    EXPECT_EQ(CFGetTypeID(url.object), CFURLGetTypeID());
    EXPECT_EQ(Utf8(CFURLCopyLastPathComponent(static_cast<CFURLRef>(url.object))), c.last);
  }
}

TEST(URLsTest, FileSystemRepresentationRoundTrips) {
  Ref url(Url("/tmp/some folder/file.smf"));
  auto u = static_cast<CFURLRef>(url.object);
  UInt8 buffer[64];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(u, true, buffer, sizeof buffer));
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "/tmp/some folder/file.smf");
  // The path has 25 characters and needs 26 bytes with its terminator, so 10 bytes must be refused
  // rather than filled with a shortened path.
  EXPECT_FALSE(CFURLGetFileSystemRepresentation(u, true, buffer, 10));
  EXPECT_EQ(Utf8(CFURLCopyFileSystemPath(u, 0)), "/tmp/some folder/file.smf");
}

TEST(URLsTest, RelativePathsAreTakenFromTheCurrentFolder) {
  Ref url(Url("relative.mid"));
  std::string path = Utf8(CFURLCopyFileSystemPath(static_cast<CFURLRef>(url.object), 0));
  // The current folder differs from run to run, so only the two ends of the path are checked: it
  // is absolute, and it finishes with the name that was given.
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(path.ends_with("/relative.mid")) << path;
}

TEST(URLsTest, EqualByPathAndKind) {
  Ref a(Url("/a/b")), b(Url("/a/b")), dir(Url("/a/b", true)), other(Url("/a/c"));
  EXPECT_TRUE(CFEqual(a.object, b.object));
  // Same path text, but one URL is marked as a directory, and that alone makes them unequal.
  EXPECT_FALSE(CFEqual(a.object, dir.object));
  EXPECT_FALSE(CFEqual(a.object, other.object));
  EXPECT_EQ(Url(""), nullptr);
}

TEST(StatusTest, EveryDeclaredStatusHasAShortLowerCasePhrase) {
  EXPECT_STREQ(TBStatusDescription(fnfErr), "file not found");
  EXPECT_STREQ(TBStatusDescription(noErr), "no error");
  // This list is kept by hand. A status added to the headers is checked only once it is added here
  // too.
  const OSStatus declared[] = {
      paramErr,
      memFullErr,
      ioErr,
      eofErr,
      fnfErr,
      permErr,
      unimpErr,
      nilHandleErr,
      dirNFErr,
      eventNotHandledErr,
      eventParameterNotFoundErr,
      eventInternalErr,
      errUnknownControl,
      errDataBrowserItemNotFound,
      errDataBrowserPropertyNotFound,
      badDragRefErr,
      badDragItemErr,
      badDragFlavorErr,
      cantGetFlavorErr,
      invalidComponentID,
      badComponentInstance,
      badComponentSelector,
      kLSApplicationNotFoundErr,
      kLSUnknownErr,
      kAUGraphErr_NodeNotFound,
      kAUGraphErr_InvalidConnection,
      kAUGraphErr_OutputNodeErr,
      kAUGraphErr_CannotDoInCurrentContext,
      kAUGraphErr_InvalidAudioUnit,
      kAudioHardwareNotRunningError,
      kAudioHardwareUnspecifiedError,
      kAudioHardwareUnknownPropertyError,
      kAudioHardwareBadPropertySizeError,
      kAudioHardwareIllegalOperationError,
      kAudioHardwareBadDeviceError,
      kAudioDeviceUnsupportedFormatError,
      kAudioUnitErr_InvalidProperty,
      kAudioUnitErr_InvalidParameter,
      kAudioUnitErr_InvalidElement,
      kAudioUnitErr_NoConnection,
      kAudioUnitErr_FailedInitialization,
      kAudioUnitErr_TooManyFramesToProcess,
      kAudioUnitErr_FormatNotSupported,
      kAudioUnitErr_Uninitialized,
      kAudioUnitErr_InvalidScope,
      kAudioUnitErr_PropertyNotWritable,
      kAudioUnitErr_InvalidPropertyValue,
      kAudioUnitErr_PropertyNotInUse,
      kAudioUnitErr_Initialized,
      kMIDIInvalidClient,
      kMIDIInvalidPort,
      kMIDIWrongEndpointType,
      kMIDINoConnection,
      kMIDIUnknownEndpoint,
      kMIDIUnknownProperty,
      kMIDIWrongPropertyType,
      kMIDINoCurrentSetup,
      kMIDIServerStartErr,
      kMIDIObjectNotFound,
      kMIDINotPermitted,
      kAudioToolboxErr_InvalidSequenceType,
      kAudioToolboxErr_TrackIndexError,
      kAudioToolboxErr_TrackNotFound,
      kAudioToolboxErr_EndOfTrack,
      kAudioToolboxErr_StartOfTrack,
      kAudioToolboxErr_IllegalTrackDestination,
      kAudioToolboxErr_NoSequence,
      kAudioToolboxErr_InvalidEventType,
      kAudioToolboxErr_InvalidPlayerState,
      kAudioToolboxErr_InvalidFile,
  };
  for (OSStatus status : declared) {
    const std::string phrase = TBStatusDescription(status);
    // "error" is the fallback for codes without a phrase, so getting it for a listed status means
    // its phrase is missing.
    EXPECT_NE(phrase, "error") << status;
    // Looks only for the capitals A to Z; digits and punctuation are allowed.
    EXPECT_TRUE(std::none_of(phrase.begin(), phrase.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << phrase;
  }
  // A code with no phrase still yields text, not null, so callers can print the result directly.
  EXPECT_STREQ(TBStatusDescription(12345), "error");
}

}  // namespace
