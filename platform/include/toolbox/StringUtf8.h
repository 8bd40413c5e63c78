// A string's text as UTF-8, for C++ callers. Unlike CFStringGetCStringPtr, which may give no
// pointer, this always gives the text (empty for null or for an object that is not a string).
#pragma once

#include <string>

#include "toolbox/CoreFoundation.h"
#include "toolbox/Export.h"

TB_API std::string TBStringToUtf8(CFStringRef string);
