// The text of a counted string that a call handed over: TBStringToUtf8, then the string is
// released, so that a test can compare what the toolbox said in one expression.
#pragma once

#include <string>

#include "toolbox/StringUtf8.h"

namespace testsupport {

inline std::string TakeUtf8(CFStringRef string) {
  std::string text = TBStringToUtf8(string);
  if (string != nullptr) CFRelease(string);
  return text;
}

}  // namespace testsupport
