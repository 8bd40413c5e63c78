// Counted strings: UTF-8 and UTF-16 contents, encodings, buffers, comparison.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Ref.h"
#include "toolbox/CoreFoundation.h"

namespace {

using coretest::Ref;

// Exercises counted strings from creation to release: decoding and refusing bytes, copying text
// out, comparing, counting references and sharing literals between threads. Make builds a string
// from null-terminated UTF-8 and returns a reference the caller must release, or null if the bytes
// are not valid UTF-8. Most tests hand that reference to a Ref; those about retain counts keep it
// bare, so that every retain and release is visible. Lengths are in UTF-16 units while buffer
// sizes are in bytes, and the expected numbers depend on keeping the two apart.
CFStringRef Make(const char* utf8) {
  return CFStringCreateWithCString(kCFAllocatorDefault, utf8, kCFStringEncodingUTF8);
}

TEST(StringsTest, Utf8RoundTripsAndCountsUtf16Units) {
  struct Case {
    const char* utf8;
    // UTF-16 units, not bytes or characters: the euro sign is three bytes but one unit, the piano
    // four bytes and two units.
    CFIndex units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"caf\xC3\xA9", 4},
      {"\xE2\x82\xAC", 1},
      {"\xF0\x9F\x8E\xB9", 2},  // piano emoji: a surrogate pair
  };
  for (const Case& c : cases) {
    Ref s(Make(c.utf8));
    ASSERT_NE(s.object, nullptr) << c.utf8;
    EXPECT_EQ(CFStringGetLength(s.str()), c.units) << c.utf8;
    EXPECT_STREQ(CFStringGetCStringPtr(s.str(), kCFStringEncodingUTF8), c.utf8);
    char buffer[32];
    ASSERT_TRUE(CFStringGetCString(s.str(), buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, c.utf8);
  }
}

TEST(StringsTest, InvalidUtf8IsRefused) {
  const char* invalid[] = {
      "\xC3",              // truncated two-byte sequence
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\xAF",      // overlong slash
      "\xED\xA0\x80",      // a UTF-16 surrogate written as UTF-8
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "ab\xFF",            // a byte that never occurs in UTF-8
      "\x80",              // a lone continuation byte
  };
  // Each result should be null, so nothing is released. PrintToString keeps the broken bytes
  // readable in a failure message.
  for (const char* text : invalid) EXPECT_EQ(Make(text), nullptr) << "refused: " << testing::PrintToString(text);
}

TEST(StringsTest, AsciiEncodingRefusesOtherCharacters) {
  EXPECT_EQ(CFStringCreateWithCString(nullptr, "caf\xC3\xA9", kCFStringEncodingASCII), nullptr);
  Ref accented(Make("caf\xC3\xA9"));
  char buffer[16];
  EXPECT_FALSE(CFStringGetCString(accented.str(), buffer, sizeof buffer, kCFStringEncodingASCII));
  // No pointer is given when the contents cannot be written in the encoding asked for.
  EXPECT_EQ(CFStringGetCStringPtr(accented.str(), kCFStringEncodingASCII), nullptr);
  Ref plain(CFStringCreateWithCString(nullptr, "plain", kCFStringEncodingASCII));
  ASSERT_NE(plain.object, nullptr);
  EXPECT_STREQ(CFStringGetCStringPtr(plain.str(), kCFStringEncodingASCII), "plain");
}

TEST(StringsTest, GetCStringRefusesATooSmallBuffer) {
  Ref s(Make("caf\xC3\xA9"));  // five bytes and the terminator
  char buffer[6];
  // One byte short of the six needed. The call fails and leaves an empty string in the buffer, not
  // a cut-off one.
  EXPECT_FALSE(CFStringGetCString(s.str(), buffer, 5, kCFStringEncodingUTF8));
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_TRUE(CFStringGetCString(s.str(), buffer, 6, kCFStringEncodingUTF8));
  // The text has 4 units but takes 5 bytes, so a bound equal to the unit count would be too small.
  EXPECT_GE(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s.str()), kCFStringEncodingUTF8), 5);
}

TEST(StringsTest, CreateWithBytesTakesTheLengthAndAnExternalBom) {
  const UInt8 bytes[] = {'a', 'b', 'c', 'd'};
  // Takes two of the four bytes. The array has no terminator, so the length alone ends the text.
  Ref part(CFStringCreateWithBytes(nullptr, bytes, 2, kCFStringEncodingUTF8, false));
  EXPECT_STREQ(CFStringGetCStringPtr(part.str(), kCFStringEncodingUTF8), "ab");
  const UInt8 withBom[] = {0xEF, 0xBB, 0xBF, 'x'};
  Ref external(CFStringCreateWithBytes(nullptr, withBom, 4, kCFStringEncodingUTF8, true));
  // The flag says the bytes may start with a byte order mark, so the three mark bytes are dropped
  // and only "x" remains.
  EXPECT_EQ(CFStringGetLength(external.str()), 1);
  Ref internal(CFStringCreateWithBytes(nullptr, withBom, 4, kCFStringEncodingUTF8, false));
  EXPECT_EQ(CFStringGetLength(internal.str()), 2);  // the BOM is a character here
}

TEST(StringsTest, CompareExactAndIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    // Without options, capitals sort before small letters because their units are smaller: M is
    // 0x4D and m is 0x6D.
    CFComparisonResult exact;
    // With case ignored, accented Latin, Greek and Cyrillic letters must fold as well as ASCII. A
    // text that is the beginning of another sorts before it, so "midi" comes after "mid".
    CFComparisonResult folded;
  } cases[] = {
      {"mid", "mid", kCFCompareEqualTo, kCFCompareEqualTo},
      {"MID", "mid", kCFCompareLessThan, kCFCompareEqualTo},
      {"Midi", "midI", kCFCompareLessThan, kCFCompareEqualTo},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", kCFCompareLessThan, kCFCompareEqualTo},                // ÉTÉ / été
      {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86", kCFCompareLessThan, kCFCompareEqualTo},  // ΣΟΦ / σοφ
      {"\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80", kCFCompareLessThan, kCFCompareEqualTo},  // МИР / мир
      {"mid", "smf", kCFCompareLessThan, kCFCompareLessThan},
      {"midi", "mid", kCFCompareGreaterThan, kCFCompareGreaterThan},
      {"", "a", kCFCompareLessThan, kCFCompareLessThan},
  };
  for (const Case& c : cases) {
    Ref a(Make(c.a)), b(Make(c.b));
    EXPECT_EQ(CFStringCompare(a.str(), b.str(), 0), c.exact) << c.a << " vs " << c.b;
    EXPECT_EQ(CFStringCompare(a.str(), b.str(), kCFCompareCaseInsensitive), c.folded) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign. The results are -1, 0 and 1, so negation gives the
    // expected value: "midi" against "mid" is 1, and the other way round -1.
    EXPECT_EQ(CFStringCompare(b.str(), a.str(), kCFCompareCaseInsensitive), -c.folded);
  }
}

TEST(StringsTest, ExactCompareGoesByUtf16Units) {
  // U+FF5E comes before U+10000 by code point, but after it by UTF-16 unit (FF5E > D800).
  Ref bmp(Make("\xEF\xBD\x9E")), astral(Make("\xF0\x90\x80\x80"));
  EXPECT_EQ(CFStringCompare(bmp.str(), astral.str(), 0), kCFCompareGreaterThan);
}

TEST(StringsTest, EqualAndTypes) {
  Ref a(Make("name")), b(Make("name")), c(Make("Name"));
  EXPECT_TRUE(CFEqual(a.object, b.object));
  EXPECT_FALSE(CFEqual(a.object, c.object));
  EXPECT_TRUE(CFEqual(a.object, CFSTR("name")));
  EXPECT_EQ(CFGetTypeID(a.object), CFStringGetTypeID());
  EXPECT_NE(CFStringGetTypeID(), CFNumberGetTypeID());
}

TEST(StringsTest, RetainAndReleaseCount) {
  CFStringRef s = Make("counted");
  EXPECT_EQ(CFGetRetainCount(s), 1);
  // Retain returns the same object, not a copy.
  EXPECT_EQ(CFRetain(s), s);
  EXPECT_EQ(CFGetRetainCount(s), 2);
  CFRelease(s);
  EXPECT_EQ(CFGetRetainCount(s), 1);
  CFRelease(s);  // freed here; the address sanitizer build reports any later use
}

TEST(StringsTest, RetainCountIsAtomicAcrossThreads) {
  // This reference is held throughout, so the count cannot reach zero while the threads run.
  CFStringRef s = Make("shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([s] {
      for (int i = 0; i < 10000; ++i) {
        // Every retain is paired with a release, so 80,000 pairs over eight threads must leave the
        // count where it began. An update lost between threads would leave it wrong or free the
        // string early.
        CFRetain(s);
        CFRelease(s);
      }
    });
  // All threads must have finished before the count is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(CFGetRetainCount(s), 1);
  CFRelease(s);
}

TEST(StringsTest, LiteralsAreImmortalAndInterned) {
  CFStringRef literal = CFSTR("audioBSize");
  EXPECT_EQ(literal, CFSTR("audioBSize"));
  const CFIndex count = CFGetRetainCount(literal);
  // Three releases without a matching retain would destroy an ordinary string; on a literal they
  // change nothing.
  for (int i = 0; i < 3; ++i) CFRelease(literal);
  CFRetain(literal);
  EXPECT_EQ(CFGetRetainCount(literal), count);
  EXPECT_STREQ(CFStringGetCStringPtr(literal, kCFStringEncodingUTF8), "audioBSize");
  EXPECT_EQ(CFStringGetLength(CFSTR("\xC3\xA9t\xC3\xA9")), 3);
}

TEST(StringsTest, LiteralsInternedFromManyThreadsAreOneObject) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so each one writes its own slot without a lock and the vector
  // never moves.
  std::vector<CFStringRef> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 200; ++i) CFSTR("racing literal");
      // Even threads ask for "racing literal 0" and odd ones for "racing literal 1". The text sits
      // in a temporary that differs per thread, so equal pointers can only come from matching
      // contents.
      seen[t] = TBConstantString(("racing literal " + std::to_string(t % 2)).c_str());
    });
  for (auto& t : threads) t.join();
  // Compares each thread with the first of the same parity, for example thread 5 with thread 1.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[t % 2]);
  EXPECT_NE(seen[0], seen[1]);
}

}  // namespace
