/*
 * Turns a SoundDocument into a property list and back, for sound files and for state files.
 * Reading goes from JSON text through ParseSoundDocument to ReadSoundDocument, which checks the
 * format and version first and then the entries, stopping at the first bad one with a reason.
 * Writing goes through CreateSoundDocumentList, which leaves out optional entries that hold
 * nothing, and the reader gives those their defaults again. Ownership follows one pattern: values
 * looked up in a dictionary are borrowed, while Set, Hold and TakeText take over the caller's
 * reference.
 */
#include "host/SoundFile.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "toolbox/PropertyList.h"
#include "toolbox/StringUtf8.h"

const char* const kSoundFileExtension = ".korvani-sound";

namespace {

// Written into new files, and the highest version the reader accepts; raising it makes programs
// with the lower number refuse the new files.
constexpr SInt32 kFormatVersion = 1;

const char* FormatName(SoundFileKind kind) { return kind == SoundFileKind::kSound ? "korvani-sound" : "korvani-state"; }

CFStringRef Text(const std::string& text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

// Four printable characters other than a quote or backslash are written as text ("aumu"),
// any other code as its number.
bool IsPlainCode(OSType code) {
  // Goes through the four bytes from the highest down. A quote or backslash would need escaping in
  // JSON, so a code with one is written as a number.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const int c = static_cast<int>((code >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

std::string CodeText(OSType code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((code >> shift) & 0xFF);
  return text;
}

// Takes over the caller's reference: the dictionary retains the value, so the release leaves it as
// the holder. A value that is still owned elsewhere must not be passed here. Null leaves the key
// out.
void Set(CFMutableDictionaryRef dictionary, const char* key, CFTypeRef adopted) {
  if (adopted == nullptr) return;
  CFDictionarySetValue(dictionary, TBConstantString(key), adopted);  // keys are the file's fixed names
  CFRelease(adopted);
}

CFNumberRef Number(SInt64 value) { return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value); }

CFTypeRef CodeValue(OSType code) {
  if (IsPlainCode(code)) return Text(CodeText(code));
  return Number(code);
}

CFMutableDictionaryRef NewDictionary() {
  return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
}

// Reading: each helper says what is wrong where.
CFTypeRef Entry(CFDictionaryRef dictionary, const char* key) {
  // The result is borrowed from the dictionary, and null when the key is absent; a caller that
  // keeps it has to retain it.
  return CFDictionaryGetValue(dictionary, TBConstantString(key));
}

// An absent optional entry succeeds and leaves out as it was, so the caller's default stands. An
// entry of the wrong type fails even when it is optional.
bool ReadText(CFDictionaryRef dictionary, const char* key, bool required, std::string* out, std::string* reason) {
  CFTypeRef value = Entry(dictionary, key);
  if (value == nullptr) {
    if (required) *reason = std::string("\"") + key + "\" is missing";
    return !required;
  }
  if (CFGetTypeID(value) != CFStringGetTypeID()) {
    *reason = std::string("\"") + key + "\" is not text";
    return false;
  }
  *out = TBStringToUtf8(static_cast<CFStringRef>(value));
  return true;
}

// Both bounds are allowed values. A number stored as floating point is refused even if its value
// is whole, and out is written only on success.
bool ReadInteger(CFDictionaryRef dictionary, const char* key, SInt64 low, SInt64 high, SInt64* out,
                 std::string* reason) {
  CFTypeRef value = Entry(dictionary, key);
  SInt64 number = 0;
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
      CFNumberIsFloatType(static_cast<CFNumberRef>(value)) ||
      !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number) || number < low ||
      number > high) {
    *reason = std::string("\"") + key + "\" is " + (value == nullptr ? "missing" : "not a whole number in range");
    return false;
  }
  *out = number;
  return true;
}

bool ReadCode(CFDictionaryRef dictionary, const char* key, OSType* out, std::string* reason) {
  CFTypeRef value = Entry(dictionary, key);
  if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
    const std::string text = TBStringToUtf8(static_cast<CFStringRef>(value));
    if (text.size() != 4) {
      *reason = std::string("\"") + key + "\" is not four characters";
      return false;
    }
    // The first character ends up in the highest byte, the reverse of CodeText: "aumu" grows from
    // 0x61 to 0x6175, 0x61756D and then 0x61756D75.
    OSType code = 0;
    for (char c : text) code = (code << 8) | static_cast<unsigned char>(c);
    *out = code;
    return true;
  }
  // The range covers signed and unsigned 32-bit values, and the cast below maps both to one code:
  // -1 becomes 0xFFFFFFFF. ReadInteger's own reason is replaced because it would not mention the
  // text form.
  SInt64 number = 0;
  // A code read as a signed 32-bit integer is the same code.
  if (!ReadInteger(dictionary, key, -2147483648LL, 0xFFFFFFFFLL, &number, reason)) {
    *reason = std::string("\"") + key + "\" is neither four characters nor a code's number";
    return false;
  }
  *out = static_cast<OSType>(number);
  return true;
}

bool ReadDictionary(CFDictionaryRef dictionary, const char* key, bool required, CFDictionaryRef* out,
                    std::string* reason) {
  CFTypeRef value = Entry(dictionary, key);
  if (value == nullptr) {
    if (required) *reason = std::string("\"") + key + "\" is missing";
    return !required;
  }
  if (CFGetTypeID(value) != CFDictionaryGetTypeID()) {
    *reason = std::string("\"") + key + "\" is not an object";
    return false;
  }
  *out = static_cast<CFDictionaryRef>(value);
  return true;
}

// The output level: dB as a number, silence as the text "-inf" (JSON has no infinity).
constexpr const char* kLevelKey = "outputLevel";
constexpr double kLowestLevel = -200, kHighestLevel = 6;

CFTypeRef LevelValue(double decibels) {
  if (std::isinf(decibels)) return Text("-inf");
  return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &decibels);
}

// An absent level leaves out empty, which stays distinct from a stored 0 dB.
bool ReadLevel(CFDictionaryRef dictionary, std::optional<double>* out, std::string* reason) {
  CFTypeRef value = Entry(dictionary, kLevelKey);
  if (value == nullptr) return true;
  double decibels = 0;
  if (CFGetTypeID(value) == CFStringGetTypeID() && TBStringToUtf8(static_cast<CFStringRef>(value)) == "-inf") {
    *out = -std::numeric_limits<double>::infinity();
    return true;
  }
  // The range test is negated as a whole so that a NaN, which fails both comparisons, is refused
  // too.
  if (CFGetTypeID(value) != CFNumberGetTypeID() ||
      !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberFloat64Type, &decibels) ||
      !(decibels >= kLowestLevel && decibels <= kHighestLevel)) {
    *reason = std::string("\"") + kLevelKey + "\" is not a level from -200 to +6 dB or \"-inf\"";
    return false;
  }
  *out = decibels;
  return true;
}

}  // namespace

// Adds no reference of its own. The deleter tests for null because shared_ptr also calls it for a
// null pointer it was constructed with, and CFRelease must not get one.
HeldObject Hold(CFTypeRef adopted) {
  return HeldObject(adopted, [](const void* object) {
    if (object != nullptr) CFRelease(object);
  });
}

std::string TakeText(CFStringRef adopted) {
  if (adopted == nullptr) return std::string();
  // Copied before the release, which may free the string.
  std::string text = TBStringToUtf8(adopted);
  CFRelease(adopted);
  return text;
}

InstrumentIdentity InstrumentIdentity::Of(const ComponentDescription& desc, std::string name) {
  return InstrumentIdentity{desc.componentType, desc.componentSubType, desc.componentManufacturer, std::move(name)};
}

bool InstrumentIdentity::Matches(const InstrumentIdentity& other) const {
  return type == other.type && subtype == other.subtype && manufacturer == other.manufacturer;
}

std::string InstrumentIdentity::Describe() const {
  auto code = [](OSType c) {
    if (IsPlainCode(c)) return "'" + CodeText(c) + "'";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(c));
    return std::string(hex);
  };
  const std::string codes = code(type) + "/" + code(subtype) + "/" + code(manufacturer);
  return name.empty() ? codes : "\"" + name + "\" (" + codes + ")";
}

std::optional<SoundDocument> ReadSoundDocument(CFPropertyListRef list, SoundFileKind kind, std::string* reason) {
  if (list == nullptr || CFGetTypeID(list) != CFDictionaryGetTypeID()) {
    *reason = "it is not a JSON object";
    return std::nullopt;
  }
  const auto top = static_cast<CFDictionaryRef>(list);
  std::string format;
  if (!ReadText(top, "format", true, &format, reason)) return std::nullopt;
  if (format != FormatName(kind)) {
    *reason = "its format is \"" + format + "\", not \"" + FormatName(kind) + "\"";
    return std::nullopt;
  }
  SInt64 version = 0;
  // The wide upper bound lets a later version through to the next test: 2 gets the message about a
  // newer version, while 0 is reported as out of range.
  if (!ReadInteger(top, "version", 1, 1000000, &version, reason)) return std::nullopt;
  if (version > kFormatVersion) {
    *reason = "it is of version " + std::to_string(version) + ", newer than this Korvani reads (" +
              std::to_string(kFormatVersion) + ")";
    return std::nullopt;
  }

  SoundDocument document;
  CFDictionaryRef instrument = nullptr;
  if (!ReadDictionary(top, "instrument", true, &instrument, reason)) return std::nullopt;
  // A failure inside the object is given its place, as in: in "instrument", "name" is not text.
  if (!ReadCode(instrument, "type", &document.instrument.type, reason) ||
      !ReadCode(instrument, "subtype", &document.instrument.subtype, reason) ||
      !ReadCode(instrument, "manufacturer", &document.instrument.manufacturer, reason) ||
      !ReadText(instrument, "name", false, &document.instrument.name, reason)) {
    *reason = "in \"instrument\", " + *reason;
    return std::nullopt;
  }
  // A sound file must have a name entry, though it may be empty; a state file may leave it out.
  if (!ReadText(top, "name", kind == SoundFileKind::kSound, &document.name, reason)) return std::nullopt;
  CFDictionaryRef state = nullptr;
  if (!ReadDictionary(top, "state", true, &state, reason)) return std::nullopt;
  // The dictionary is borrowed from the list, so it is retained first; the document then stays
  // valid after the caller releases the list.
  document.state = Hold(CFRetain(state));

  if (kind == SoundFileKind::kState) {
    // Looked up first because ReadInteger treats a missing entry as an error, whereas here it
    // means no factory preset and leaves -1.
    if (Entry(top, "preset") != nullptr) {
      SInt64 preset = -1;
      if (!ReadInteger(top, "preset", 0, 0x7FFFFFFF, &preset, reason)) return std::nullopt;
      document.preset = static_cast<SInt32>(preset);
    }
    if (!ReadText(top, "file", false, &document.file, reason)) return std::nullopt;
    // A relative path would depend on the folder the program runs in. An empty text passes and
    // means the same as no entry.
    if (!document.file.empty() && document.file[0] != '/') {
      *reason = "\"file\" is not an absolute path";
      return std::nullopt;
    }
    CFDictionaryRef saved = nullptr;
    if (!ReadDictionary(top, "savedState", false, &saved, reason)) return std::nullopt;
    if (saved != nullptr) document.savedState = Hold(CFRetain(saved));
    if (!ReadLevel(top, &document.outputLevel, reason)) return std::nullopt;
  }
  return document;
}

std::optional<SoundDocument> ParseSoundDocument(const UInt8* bytes, size_t length, SoundFileKind kind,
                                                std::string* reason) {
  // On failure the parser may hand over a string with its reason; TakeText copies and releases it.
  CFStringRef why = nullptr;
  HeldObject list = Hold(TBPropertyListCreateWithJSONData(bytes, static_cast<CFIndex>(length), &why));
  if (list == nullptr) {
    *reason = why != nullptr ? TakeText(why) : "it is not JSON";
    return std::nullopt;
  }
  // The list is released on return; the document keeps its own references to the dictionaries it
  // needs.
  return ReadSoundDocument(list.get(), kind, reason);
}

CFPropertyListRef CreateSoundDocumentList(const SoundDocument& document, SoundFileKind kind) {
  CFMutableDictionaryRef top = NewDictionary();
  Set(top, "format", Text(FormatName(kind)));
  Set(top, "version", Number(kFormatVersion));
  CFMutableDictionaryRef instrument = NewDictionary();
  Set(instrument, "type", CodeValue(document.instrument.type));
  Set(instrument, "subtype", CodeValue(document.instrument.subtype));
  Set(instrument, "manufacturer", CodeValue(document.instrument.manufacturer));
  if (!document.instrument.name.empty()) Set(instrument, "name", Text(document.instrument.name));
  // Set gives up this function's reference to the instrument dictionary, so it is filled before
  // this.
  Set(top, "instrument", instrument);
  // An empty name is still written for a sound file, because the reader requires the entry there.
  if (!document.name.empty() || kind == SoundFileKind::kSound) Set(top, "name", Text(document.name));
  if (kind == SoundFileKind::kState) {
    if (document.preset >= 0) Set(top, "preset", Number(document.preset));
    if (!document.file.empty()) Set(top, "file", Text(document.file));
    // Stored directly and not through Set, which would release a reference the document still
    // holds; the same goes for the state below.
    if (document.savedState != nullptr) CFDictionarySetValue(top, CFSTR("savedState"), document.savedState.get());
    if (document.outputLevel) Set(top, kLevelKey, LevelValue(*document.outputLevel));
  }
  // The reader requires this entry, so a list made from a document without a state cannot be read
  // back.
  if (document.state != nullptr) CFDictionarySetValue(top, CFSTR("state"), document.state.get());
  return top;
}

// Stricter than IsPlainCode, which lets a slash or a space through: a slash would split the file
// name. The code 'ab/c' becomes 61622f63. Plain codes have four characters and the others eight,
// so the two forms cannot collide.
std::string StateFileName(const InstrumentIdentity& instrument) {
  auto code = [](OSType c) {
    std::string text = CodeText(c);
    bool plain = true;
    // The cast is needed because isalnum is undefined for negative values, which a char above 0x7F
    // can have.
    for (char ch : text) plain = plain && std::isalnum(static_cast<unsigned char>(ch));
    if (plain) return text;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(c));
    return std::string(hex);
  };
  return "instrument-" + code(instrument.type) + "-" + code(instrument.subtype) + "-" + code(instrument.manufacturer) +
         ".json";
}
