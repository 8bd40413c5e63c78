// Arrays and dictionaries: they hold their values, replace by key, compare by contents.
#include <gtest/gtest.h>

#include "Ref.h"
#include "toolbox/CoreFoundation.h"

namespace {

using coretest::Ref;

// Builds an array and two dictionaries and checks what they hold, in what order, and how many
// references they keep. A Ref owns each container and releases it at the end of its test, while
// the cast pointer beside it gives the mutating calls the type they need. Retain counts serve as
// evidence of ownership, so an extra retain or release added to a test shifts the expected
// numbers.
TEST(CollectionsTest, ArrayHoldsItsValuesInOrder) {
  Ref array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
  auto* a = const_cast<CFMutableArrayRef>(static_cast<CFArrayRef>(array.object));
  CFStringRef first = CFStringCreateWithCString(nullptr, "one", kCFStringEncodingUTF8);
  CFArrayAppendValue(a, first);
  CFArrayAppendValue(a, CFSTR("two"));
  // One reference from the create call and one taken by the array.
  EXPECT_EQ(CFGetRetainCount(first), 2);
  CFRelease(first);  // the array keeps it alive
  ASSERT_EQ(CFArrayGetCount(a), 2);
  EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(a, 0), CFSTR("one")));
  EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(a, 1), CFSTR("two")));
  // With two values, index 2 is just past the end; it and -1 both read as null.
  EXPECT_EQ(CFArrayGetValueAtIndex(a, 2), nullptr);
  EXPECT_EQ(CFArrayGetValueAtIndex(a, -1), nullptr);
  EXPECT_EQ(CFGetTypeID(a), CFArrayGetTypeID());
}

TEST(CollectionsTest, DictionaryFindsKeysByValueAndReplaces) {
  Ref dictionary(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  auto* d = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(dictionary.object));
  const Float64 half = 0.5, quarter = 0.25;
  Ref a(CFNumberCreate(nullptr, kCFNumberFloat64Type, &half)),
      b(CFNumberCreate(nullptr, kCFNumberFloat64Type, &quarter));
  CFDictionarySetValue(d, CFSTR("Cutoff"), a.object);
  CFDictionarySetValue(d, CFSTR("Cutoff"), b.object);  // replaces
  CFDictionarySetValue(d, a.object, b.object);         // a number key: ignored
  // A separately made string, so the lookup has to match by contents.
  Ref key(CFStringCreateWithCString(nullptr, "Cutoff", kCFStringEncodingUTF8));
  EXPECT_EQ(CFDictionaryGetCount(d), 1);
  EXPECT_EQ(CFDictionaryGetValue(d, key.object), b.object);
  // The count went from 1 to 2 when stored under "Cutoff" and back to 1 when b took its place.
  EXPECT_EQ(CFGetRetainCount(a.object), 1);  // the replaced value was released
  EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("Resonance")), nullptr);
  EXPECT_EQ(CFDictionaryGetValue(d, nullptr), nullptr);

  Ref same(CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr));
  auto* s = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(same.object));
  EXPECT_FALSE(CFEqual(d, s));
  CFDictionarySetValue(s, CFSTR("Cutoff"), b.object);
  // Equality goes by entries: s was made with null callbacks and still matches.
  EXPECT_TRUE(CFEqual(d, s));
  EXPECT_EQ(CFDictionaryGetCount(reinterpret_cast<CFDictionaryRef>(CFSTR("not a dictionary"))), 0);
}

}  // namespace
