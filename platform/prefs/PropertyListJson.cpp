// Property lists as JSON, over the preferences file's conversions of single values.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "core/BoundedRead.h"
#include "core/CoreObjects.h"
#include "prefs/AtomicFile.h"
#include "prefs/PreferencesFile.h"
#include "toolbox/PropertyList.h"

namespace {

// Deeper than any state we write; it also bounds the recursion on a hostile file.
constexpr int kMaxDepth = 64;
// A property-list file is a sound or an instrument's state: a few kilobytes.
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

// A reason may quote the bytes it refuses: those that are not UTF-8 become U+FFFD.
CFStringRef Reason(const std::string& text) {
  return TBStringCreateWithQString(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// The caller owns the string stored here; one who passes no outReason costs no conversion.
void SetReason(CFStringRef* outReason, const std::string& text) {
  if (outReason) *outReason = Reason(text);
}

// The JSON library's "[json.exception.parse_error.101] parse error at line 3, column 8: syntax
// error while parsing value - invalid literal; ..." told in words a user can act on; atEnd: the
// library stopped at the end of the text.
std::string DescribeParseError(const std::string& what, bool atEnd) {
  std::string place;
  if (const size_t at = what.find("at line "); at != std::string::npos)
    place = what.substr(at + 3, what.find(':', at) - at - 3);  // "line 3, column 8"
  if (atEnd || what.find("unexpected end of input") != std::string::npos)
    return "it is cut off: its text ends" + (place.empty() ? std::string() : " at " + place) +
           " before what it began is complete";
  return "it is not JSON text: " + (place.empty() ? std::string("it") : place) +
         " holds what the format does not allow there";
}

// The JSON form of a list; false when it holds what JSON cannot (or what would read back as
// something else: a dictionary that looks like data).
bool ToJson(CFTypeRef value, int depth, nlohmann::json* out) {
  // The top value is at depth 0, so a value at depth 64 is still written and one at depth 65
  // refuses the whole list.
  if (depth > kMaxDepth) return false;
  if (const TBDictionary* dictionary = TBAsDictionary(value)) {
    *out = nlohmann::json::object();
    for (const auto& [key, held] : dictionary->entries) {
      const TBString* name = TBAsString(key.object);
      // The slot for the name is created first and the recursion fills it in place. On false, out
      // may hold a half-built tree, so callers must not use it. A key that is not a string refuses
      // the whole list, as JSON has no other names.
      if (!name || !ToJson(held.object, depth + 1, &(*out)[name->utf8])) return false;
    }
    // A dictionary {"data": "AQI="} would come back as the two bytes 01 02. Real bytes held under
    // the name "data" pass, because they have become an object by now and not a string.
    if (dictionary->entries.size() == 1 && out->contains("data") && (*out)["data"].is_string()) return false;
    return true;
  }
  if (const TBArray* array = TBAsArray(value)) {
    *out = nlohmann::json::array();
    for (const TBHeld& held : array->values) {
      nlohmann::json element;
      if (!ToJson(held.object, depth + 1, &element)) return false;
      out->push_back(std::move(element));
    }
    return true;
  }
  std::optional<nlohmann::json> scalar = prefs::JsonFromValue(value);
  // A number that is NaN or infinite ends here, as does an object of a type with no JSON form.
  if (!scalar) return false;
  *out = std::move(*scalar);
  return true;
}

// The list a JSON value holds (a new reference), or null with a reason.
CFTypeRef FromJson(const nlohmann::json& value, const std::string& where, std::string* reason) {
  // The exact shape ToJson refuses for dictionaries is left for ValueFromJson further down, which
  // decodes it as bytes. {"data": 5} or an object with two names is an ordinary dictionary.
  if (value.is_object() && !(value.size() == 1 && value.contains("data") && value["data"].is_string())) {
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        nullptr, static_cast<CFIndex>(value.size()), &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const auto& [key, element] : value.items()) {
      // The place grows with each level, so the null in {"a": [null]} is reported as "null at
      // /a/0".
      CFTypeRef converted = FromJson(element, where + "/" + key, reason);
      CFStringRef name = converted ? TBStringCreateWithUtf8(key) : nullptr;
      if (!name) {
        if (converted) CFRelease(converted);
        // A failed conversion has already given its own, deeper reason, which must stay; the
        // reason is still empty only when the name itself could not be made.
        if (reason->empty()) *reason = "a name that is not UTF-8 at " + where;
        CFRelease(dictionary);
        return nullptr;
      }
      CFDictionarySetValue(dictionary, name, converted);
      // The dictionary retains what it is given through its type callbacks, so our own references
      // are released here. The array below works the same way.
      CFRelease(name);
      CFRelease(converted);
    }
    return dictionary;
  }
  if (value.is_array()) {
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, static_cast<CFIndex>(value.size()), &kCFTypeArrayCallBacks);
    for (size_t i = 0; i < value.size(); ++i) {
      CFTypeRef converted = FromJson(value[i], where + "/" + std::to_string(i), reason);
      if (!converted) {
        CFRelease(array);
        return nullptr;
      }
      CFArrayAppendValue(array, converted);
      CFRelease(converted);
    }
    return array;
  }
  // This has to come before ValueFromJson, which makes a number of any float it is given.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    *reason = "a number out of range " + (where.empty() ? std::string("at the top") : "at " + where);
    return nullptr;
  }
  // The lists have no boolean of their own here: true becomes the integer 1, and is written as 1
  // if the list is saved again.
  if (value.is_boolean()) {
    const SInt32 integer = value.get<bool>() ? 1 : 0;
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &integer);
  }
  if (CFTypeRef scalar = prefs::ValueFromJson(value)) return scalar;
  const std::string at = where.empty() ? "at the top" : "at " + where;
  // What is left is null or a scalar that ValueFromJson turned down, and the type tells which: a
  // number here is an integer above the SInt64 range, and an object can only be the "data" shape
  // with bad base64.
  if (value.is_null())
    *reason = "null " + at;
  else if (value.is_number())
    *reason = "a number out of range " + at;
  else if (value.is_string())
    *reason = "text that is not UTF-8 " + at;
  else
    *reason = "data that is not base64 " + at;
  return nullptr;
}

// Writes the list as TBPropertyListWriteFile says, the file and its new folders as access says.
OSStatus WriteListFile(CFPropertyListRef list, const char* path, CFStringRef* outReason, prefs::FileAccess access) {
  if (outReason) *outReason = nullptr;
  // An absolute path also guarantees that the search for the last slash below finds one.
  if (!path || path[0] != '/') {
    SetReason(outReason, "the path is not absolute");
    return paramErr;
  }
  // The whole list is converted before the disk is touched, so a list that cannot be written
  // leaves an existing file alone.
  CFDataRef data = TBPropertyListCreateJSONData(list);
  if (!data) {
    SetReason(outReason, "the contents cannot be written as JSON");
    return paramErr;
  }
  const std::string file = path;
  const size_t slash = file.rfind('/');
  // For "/a.json" the slash is at 0 and the cut would give an empty folder name, hence the root
  // case; "/x/a.json" gives "/x".
  const std::string folder = slash == 0 ? "/" : file.substr(0, slash);
  const std::string contents(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                             static_cast<size_t>(CFDataGetLength(data)));
  CFRelease(data);
  std::string reason;
  if (!prefs::ReplaceFileAtomically(folder, file, contents, &reason, access)) {
    SetReason(outReason, reason);
    return ioErr;
  }
  return noErr;
}

}  // namespace

extern "C" {

CFDataRef TBPropertyListCreateJSONData(CFPropertyListRef list) {
  nlohmann::json json;
  if (!list || !ToJson(list, 0, &json)) return nullptr;
  const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
  return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), static_cast<CFIndex>(text.size()));
}

CFPropertyListRef TBPropertyListCreateWithJSONData(const UInt8* bytes, CFIndex length, CFStringRef* outReason) {
  if (outReason) *outReason = nullptr;
  if (!bytes && length != 0) {
    SetReason(outReason, "no text");
    return nullptr;
  }
  if (length == 0) {
    SetReason(outReason, "it holds no text");
    return nullptr;
  }
  std::string reason;
  bool tooDeep = false;
  // As in ParseDocument, false only drops values, so the result is judged by the flag after the
  // parse.
  auto watchDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxDepth) tooDeep = true;
    return !tooDeep;
  };
  nlohmann::json json;
  try {
    const char* text = reinterpret_cast<const char*>(bytes);
    json = nlohmann::json::parse(text, text + length, watchDepth);
  } catch (const nlohmann::json::parse_error& error) {
    SetReason(outReason, DescribeParseError(error.what(), error.byte >= static_cast<size_t>(length)));
    return nullptr;
  } catch (const nlohmann::json::exception& error) {
    // These errors, such as a number too large for a double, carry no byte position, so the end of
    // the text cannot be tested.
    SetReason(outReason, DescribeParseError(error.what(), false));
    return nullptr;
  }
  // Must be checked before FromJson, which recurses as deep as the document goes.
  if (tooDeep) {
    SetReason(outReason, "nested too deeply");
    return nullptr;
  }
  CFTypeRef list = FromJson(json, "", &reason);
  if (!list) SetReason(outReason, reason);
  return list;
}

OSStatus TBPropertyListReadFile(const char* path, CFPropertyListRef* outList, CFStringRef* outReason) {
  if (outReason) *outReason = nullptr;
  if (!path || !outList) return paramErr;
  *outList = nullptr;
  tb::core::BoundedRead read = tb::core::ReadBoundedFile(path, kMaxFileBytes, "a property list file");
  switch (read.outcome) {
    case tb::core::ReadOutcome::Missing:
      SetReason(outReason, read.reason);
      return fnfErr;
    case tb::core::ReadOutcome::Failed:
      SetReason(outReason, read.reason);
      return ioErr;
    case tb::core::ReadOutcome::Refused:
      SetReason(outReason, read.reason);
      // The outcome alone does not tell a file over the limit from other refusals, so the start of
      // the reason decides. Rewording that text in ReadBoundedFile would turn this paramErr into
      // ioErr.
      return read.reason.rfind("it is larger", 0) == 0 ? paramErr : ioErr;
    case tb::core::ReadOutcome::Read:
      break;
  }
  const std::string& text = read.contents;
  // A file of blanks alone would otherwise reach the parser and be described as cut off.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    SetReason(outReason, "it is empty");
    return paramErr;
  }
  *outList = TBPropertyListCreateWithJSONData(reinterpret_cast<const UInt8*>(text.data()),
                                              static_cast<CFIndex>(text.size()), outReason);
  // On failure the parsing call has already set outReason, so only the code is chosen here.
  return *outList ? noErr : paramErr;
}

// For the program's own state: the file ends up 0600 and new folders are made 0700.
OSStatus TBPropertyListWriteFile(CFPropertyListRef list, const char* path, CFStringRef* outReason) {
  return WriteListFile(list, path, outReason, prefs::FileAccess::kPrivate);
}

// For files the user keeps: under a umask of 022 the file becomes 0644 and new folders 0755.
OSStatus TBPropertyListWriteUserFile(CFPropertyListRef list, const char* path, CFStringRef* outReason) {
  return WriteListFile(list, path, outReason, prefs::FileAccess::kUmask);
}

}  // extern "C"
