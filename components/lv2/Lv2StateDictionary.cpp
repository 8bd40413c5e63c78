/*
 * Converts a StateContent to nested property-list dictionaries and reads such a dictionary back
 * key by key. The atom type URI of a property picks its stored form, text, number or data, through
 * IsText and NumberSize for saving and loading alike. Storable decides beforehand what a save may
 * take in. StateReader::Open must succeed before Port and Property find anything, and the
 * dictionary it was given must outlive their use, as the reader keeps only borrowed references
 * into it.
 */
#include "Lv2StateDictionary.h"

#include <lv2/atom/atom.h>

#include <cstring>

namespace lv2bridge {
namespace {

// A URID counts as text because it is kept as the URI it stands for, not as a number.
bool IsText(const std::string& type) {
  return type == LV2_ATOM__String || type == LV2_ATOM__Path || type == LV2_ATOM__URI || type == LV2_ATOM__URID;
}

// The numeric atom types with their sizes.
size_t NumberSize(const std::string& type) {
  if (type == LV2_ATOM__Int || type == LV2_ATOM__Bool || type == LV2_ATOM__Float) return 4;
  if (type == LV2_ATOM__Long || type == LV2_ATOM__Double) return 8;
  return 0;
}

CFStringRef Text(const std::string& s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }

std::string Utf8(CFTypeRef value) {
  if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return "";
  const char* text = CFStringGetCStringPtr(static_cast<CFStringRef>(value), kCFStringEncodingUTF8);
  return text ? text : "";
}

// Takes over the caller's reference to value: the dictionary retains its own and this one is
// released. Pass only new references, never one from Get. A null value leaves the key out.
void SetValue(CFMutableDictionaryRef d, const char* key, CFTypeRef value) {
  if (!value) return;
  CFStringRef k = Text(key);
  CFDictionarySetValue(d, k, value);
  CFRelease(k);
  CFRelease(value);
}

// The result is borrowed from the dictionary: it is null for an absent key, must not be released
// and lasts only as long as the dictionary holds it.
CFTypeRef Get(CFDictionaryRef d, const char* key) {
  CFStringRef k = Text(key);
  CFTypeRef value = CFDictionaryGetValue(d, k);
  CFRelease(k);
  return value;
}

bool IsDictionary(CFTypeRef v) { return v && CFGetTypeID(v) == CFDictionaryGetTypeID(); }
bool IsNumber(CFTypeRef v) { return v && CFGetTypeID(v) == CFNumberGetTypeID(); }

// Needs exactly NumberSize(type) bytes, which the caller checks first; a type not tested for here
// is taken as a double.
CFNumberRef NumberOf(const std::string& type, const std::vector<uint8_t>& bytes) {
  if (type == LV2_ATOM__Int || type == LV2_ATOM__Bool) {
    int32_t v;
    std::memcpy(&v, bytes.data(), 4);
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
  }
  if (type == LV2_ATOM__Long) {
    int64_t v;
    std::memcpy(&v, bytes.data(), 8);
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
  }
  if (type == LV2_ATOM__Float) {
    float v;
    std::memcpy(&v, bytes.data(), 4);
    return CFNumberCreate(nullptr, kCFNumberFloat32Type, &v);
  }
  double v;
  std::memcpy(&v, bytes.data(), 8);
  return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
}

// Converts by the wanted atom type and not by how the number was stored, since a whole float such
// as 1.0 may come back from JSON as an integer.
std::vector<uint8_t> BytesOf(const std::string& type, CFNumberRef number) {
  std::vector<uint8_t> bytes(NumberSize(type));
  double d = 0;
  CFNumberGetValue(number, kCFNumberFloat64Type, &d);
  if (type == LV2_ATOM__Int || type == LV2_ATOM__Bool) {
    // Read wide and then clamped, so a value outside 32 bits stops at the nearest limit:
    // 3000000000 becomes 2147483647 instead of wrapping.
    int64_t wide = 0;
    CFNumberGetValue(number, kCFNumberSInt64Type, &wide);
    const int32_t v = wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : static_cast<int32_t>(wide);
    std::memcpy(bytes.data(), &v, 4);
  } else if (type == LV2_ATOM__Long) {
    int64_t v = 0;
    CFNumberGetValue(number, kCFNumberSInt64Type, &v);
    std::memcpy(bytes.data(), &v, 8);
  } else if (type == LV2_ATOM__Float) {
    const float v = static_cast<float>(d);
    std::memcpy(bytes.data(), &v, 4);
  } else {
    std::memcpy(bytes.data(), &d, 8);
  }
  return bytes;
}

}  // namespace

bool Storable(const std::string& type, const void* value, size_t size, uint32_t flags) {
  if (!value && size) return false;
  // Text must carry its terminator within size, since it is later read as a C string: "abc" passes
  // with size 4 and fails with size 3.
  if (IsText(type)) return size > 0 && static_cast<const char*>(value)[size - 1] == '\0';
  if (const size_t n = NumberSize(type)) return size == n;
  // Other values are copied byte for byte, which only makes sense for plain data without pointers.
  return (flags & LV2_STATE_IS_POD) != 0;
}

CFDictionaryRef CopyStateDictionary(const StateContent& state) {
  CFMutableDictionaryRef d =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  const SInt32 version = 1;
  SetValue(d, "version", CFNumberCreate(nullptr, kCFNumberSInt32Type, &version));
  SetValue(d, "plugin", Text(state.plugin));
  const SInt32 preset = state.preset;
  SetValue(d, "preset", CFNumberCreate(nullptr, kCFNumberSInt32Type, &preset));
  CFMutableDictionaryRef ports =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  for (const auto& [symbol, value] : state.ports) {
    const Float64 v = value;
    SetValue(ports, symbol.c_str(), CFNumberCreate(nullptr, kCFNumberFloat64Type, &v));
  }
  SetValue(d, "ports", ports);
  CFMutableDictionaryRef properties =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  for (const auto& [key, p] : state.properties) {
    CFMutableDictionaryRef entry =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    SetValue(entry, "type", Text(p.type));
    const SInt32 flags = static_cast<SInt32>(p.flags);
    SetValue(entry, "flags", CFNumberCreate(nullptr, kCFNumberSInt32Type, &flags));
    // The text is read up to its terminator, which the value must therefore contain. A numeric
    // type whose byte count is off goes to the data branch, so NumberOf cannot read past the end.
    if (IsText(p.type))
      SetValue(entry, "value", Text(std::string(reinterpret_cast<const char*>(p.value.data()))));
    else if (NumberSize(p.type) && p.value.size() == NumberSize(p.type))
      SetValue(entry, "value", NumberOf(p.type, p.value));
    else
      SetValue(entry, "value", CFDataCreate(nullptr, p.value.data(), static_cast<CFIndex>(p.value.size())));
    SetValue(properties, key.c_str(), entry);
  }
  SetValue(d, "properties", properties);
  return d;
}

bool StateReader::Open(CFTypeRef value, std::string* why) {
  // Cleared first, so that after a failed Open on a reused reader Port and Property find nothing
  // instead of using the earlier dictionary.
  mPorts = mProperties = nullptr;
  if (!IsDictionary(value)) return *why = "the state is not a dictionary", false;
  const auto d = static_cast<CFDictionaryRef>(value);
  mPlugin = Utf8(Get(d, "plugin"));
  if (mPlugin.empty()) return *why = "the state names no plug-in", false;
  mPreset = -1;
  if (CFTypeRef preset = Get(d, "preset"); IsNumber(preset)) {
    Float64 number = -1;
    CFNumberGetValue(static_cast<CFNumberRef>(preset), kCFNumberFloat64Type, &number);
    // The range is tested before the cast because converting a double that int cannot hold is
    // undefined. NaN fails the test too; 2.0 gives 2, while -3 and 1e9 give -1.
    mPreset = number >= 0 && number < 1e6 ? static_cast<int>(number) : -1;
  }
  if (CFTypeRef ports = Get(d, "ports"); IsDictionary(ports)) mPorts = static_cast<CFDictionaryRef>(ports);
  if (CFTypeRef properties = Get(d, "properties"); IsDictionary(properties))
    mProperties = static_cast<CFDictionaryRef>(properties);
  return true;
}

// *value is written only on success, so a caller can put its default there beforehand, as
// ApplyRestore does.
bool StateReader::Port(const std::string& symbol, float* value) const {
  if (!mPorts) return false;
  CFTypeRef number = Get(mPorts, symbol.c_str());
  if (!IsNumber(number)) return false;
  Float64 v = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberFloat64Type, &v);
  if (v != v) return false;  // NaN is no value
  *value = static_cast<float>(v);
  return true;
}

// On false the property may already be partly filled, so its content counts only when the result
// is true.
bool StateReader::Property(const std::string& key, StateProperty* property) const {
  if (!mProperties) return false;
  CFTypeRef entry = Get(mProperties, key.c_str());
  if (!IsDictionary(entry)) return false;
  const auto e = static_cast<CFDictionaryRef>(entry);
  property->type = Utf8(Get(e, "type"));
  if (property->type.empty()) return false;
  property->flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
  if (CFTypeRef flags = Get(e, "flags"); IsNumber(flags)) {
    SInt64 f = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(flags), kCFNumberSInt64Type, &f);
    property->flags = static_cast<uint32_t>(f) & (LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE | LV2_STATE_IS_NATIVE);
  }
  CFTypeRef value = Get(e, "value");
  if (!value) return false;
  if (IsText(property->type)) {
    if (CFGetTypeID(value) != CFStringGetTypeID()) return false;
    const std::string text = Utf8(value);
    property->value.assign(text.begin(), text.end());
    // The dictionary holds text without a terminator, but the plug-in gets it with one: "abc"
    // becomes four bytes.
    property->value.push_back('\0');
    return true;
  }
  if (NumberSize(property->type)) {
    if (!IsNumber(value)) return false;
    property->value = BytesOf(property->type, static_cast<CFNumberRef>(value));
    return true;
  }
  if (CFGetTypeID(value) != CFDataGetTypeID()) return false;
  const auto data = static_cast<CFDataRef>(value);
  const UInt8* bytes = CFDataGetBytePtr(data);
  property->value.assign(bytes, bytes + CFDataGetLength(data));
  return true;
}

}  // namespace lv2bridge
