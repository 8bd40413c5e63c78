// The text of a counted string as UTF-8, for comparing what the toolbox says with what a test expects.
#pragma once

#include <string>

#include "toolbox/CoreFoundation.h"

namespace testsupport {

// Empty for null. The string stays the caller's.
inline std::string Utf8(CFStringRef string) {
  if (string == nullptr) return {};
  if (const char* text = CFStringGetCStringPtr(string, kCFStringEncodingUTF8)) return text;
  std::string text(static_cast<size_t>(CFStringGetLength(string)) * 4 + 1, '\0');
  if (!CFStringGetCString(string, text.data(), static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8)) return {};
  text.resize(text.find('\0'));
  return text;
}

// The same for a string the caller owns, which is released.
inline std::string TakeUtf8(CFStringRef string) {
  std::string text = Utf8(string);
  if (string != nullptr) CFRelease(string);
  return text;
}

}  // namespace testsupport
