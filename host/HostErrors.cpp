/*
 * Turns statuses and exceptions into text and hands it to the user. ReportCurrentException takes
 * the exception being handled, DescribeException picks the wording by its type, and ReportError
 * shows the finished sentence. Thrown statuses pass through DescribeStatus, which adds the code as
 * characters or as a number.
 */
#include "host/HostErrors.h"

#include <cstdio>

#include "host/HostError.h"

#include "toolbox/Components.h"
#include "toolbox/CoreFoundation.h"
#include "toolbox/Process.h"
#include "toolbox/StringUtf8.h"
#include "toolbox/TerminalText.h"

namespace {

// One unprintable byte empties the whole result, and DescribeStatus then falls back to the decimal
// number: -43 is 0xFFFFFFD5, whose first byte 0xFF already fails.
std::string FourCharText(OSStatus status) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((static_cast<UInt32>(status) >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) return std::string();
    text += c;
  }
  return text;
}

}  // namespace

std::string FourCharCodeText(UInt32 code) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>((code >> shift) & 0xFF);
    // The backslash is doubled so that a real one cannot be mistaken for the start of an escape.
    // The bytes 'a', 0x00 come out as "a\x00".
    if (c == '\\') {
      text += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 15];
    }
  }
  return text;
}

std::string DescribeStatus(OSStatus status) {
  std::string text;
  const char* description = TBStatusDescription(status);
  if (description != nullptr && *description != '\0')
    text = description;
  else
    text = "an unexpected error";
  std::string code = FourCharText(status);
  if (!code.empty())
    text += " (status '" + code + "')";
  else
    text += " (status " + std::to_string(status) + ")";
  return text;
}

std::string MissingInstrumentSentence() {
  CFStringRef path = TBCopyComponentSearchPathDescription();
  std::string folders = TBStringToUtf8(path);
  if (path != nullptr) CFRelease(path);
  if (folders.empty()) folders = "no folder (the component search path is empty)";
  return "Korvani cannot start because its instrument (component 'aumu'/'Kwvp'/'Kwv0') is not "
         "installed; it looked in " +
         folders + ".";
}

// error must not be null, since rethrowing a null pointer is undefined. Rethrowing lets the catch
// clauses sort it by type; they match without number conversions, so a status has to be thrown as
// a long, and an int would end as "an unknown error".
std::string DescribeException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (long status) {
    return DescribeStatus(static_cast<OSStatus>(status));
  } catch (const HostError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

void ReportError(const std::string& sentence, const std::string& explanation) {
  CFStringRef message = CFStringCreateWithCString(kCFAllocatorDefault, sentence.c_str(), kCFStringEncodingUTF8);
  CFStringRef detail = explanation.empty()
                           ? nullptr
                           : CFStringCreateWithCString(kCFAllocatorDefault, explanation.c_str(), kCFStringEncodingUTF8);
  // message is null when the sentence is not valid UTF-8; it then goes to standard error instead
  // of the alert.
  if (message != nullptr) {
    ShowErrorAlert(message, detail);
    CFRelease(message);
  } else {
    std::fprintf(stderr, "%s\n", TBTerminalText(sentence).c_str());
  }
  if (detail != nullptr) CFRelease(detail);
}

// Call this inside a catch block: elsewhere current_exception is null, which DescribeException
// cannot take.
void ReportCurrentException(const std::string& doing) {
  ReportError(doing + " failed: " + DescribeException(std::current_exception()) + ".");
}
