/*
 * Converts between JSON text, JSON values and the CF objects that callers see. Reading goes from
 * text through ParseDocument to a document, and from one held value through ValueFromJson or
 * IntegerFromJson to the caller; writing goes back through JsonFromValue and SerializeDocument.
 * The functions keep no state between calls. Both directions must agree on the one-key "data"
 * object, which is how bytes are told from every other object.
 */
#include "prefs/PreferencesFile.h"

#include <QByteArray>

#include <cmath>
#include <limits>

#include "core/CoreObjects.h"

namespace prefs {
namespace {

// We write two levels; anything far deeper is not ours, and writing it back would recurse.
constexpr int kMaxDepth = 64;

const char* const kDataKey = "data";

// Picks the narrowest of two number types: 2147483647 becomes an SInt32, 2147483648 an SInt64.
CFNumberRef IntegerNumber(SInt64 value) {
  if (value >= std::numeric_limits<SInt32>::min() && value <= std::numeric_limits<SInt32>::max()) {
    const SInt32 narrow = static_cast<SInt32>(value);
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &narrow);
  }
  return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
}

// The library's parser stores 5 as unsigned and -5 as signed, while JsonFromValue may store 5 as
// signed, so both kinds must be accepted. An unsigned 9223372036854775808 is one past the SInt64
// maximum and gives nothing instead of wrapping to a negative number.
std::optional<SInt64> AsInteger(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<SInt64>();
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<SInt64>::max()))
      return static_cast<SInt64>(unsignedValue);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Document> ParseDocument(std::string_view text, std::string* reason) {
  bool tooDeep = false;
  // Returning false makes the library drop values, not fail, so the flag has to be looked at after
  // the parse.
  auto watchDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxDepth) tooDeep = true;
    return !tooDeep;
  };
  try {
    Document document = nlohmann::json::parse(text.begin(), text.end(), watchDepth);
    if (tooDeep) {
      *reason = "nested too deeply";
      return std::nullopt;
    }
    // The store looks keys up and assigns them by name, which the library refuses on an array or a
    // number.
    if (!document.is_object()) {
      *reason = "not a JSON object";
      return std::nullopt;
    }
    return document;
  } catch (const nlohmann::json::exception& error) {
    // The library's text is "[json.exception.parse_error.101] parse error at line 1, ...".
    std::string what = error.what();
    const size_t end = what.find("] ");
    *reason = end == std::string::npos ? what : what.substr(end + 2);
    return std::nullopt;
  }
}

std::string SerializeDocument(const Document& document) {
  // With replace, bytes that are not UTF-8 are written as U+FFFD; the library's default would
  // throw in the middle of a save.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

CFTypeRef ValueFromJson(const nlohmann::json& value) {
  if (value.is_string()) return TBStringCreateWithUtf8(value.get_ref<const std::string&>());
  if (std::optional<SInt64> integer = AsInteger(value)) return IntegerNumber(*integer);
  if (value.is_number_float()) {
    const Float64 real = value.get<Float64>();
    return CFNumberCreate(nullptr, kCFNumberFloat64Type, &real);
  }
  // An object with a second key, or whose "data" is not a string, is not taken as bytes and ends
  // at the null below.
  if (value.is_object() && value.size() == 1 && value.contains(kDataKey) && value[kDataKey].is_string()) {
    const std::string& text = value[kDataKey].get_ref<const std::string&>();
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    // One character outside the base64 alphabet refuses the whole value, so no partly decoded
    // bytes are returned.
    if (!decoded) return nullptr;
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(decoded.decoded.constData()), decoded.decoded.size());
  }
  return nullptr;
}

std::optional<nlohmann::json> JsonFromValue(CFTypeRef value) {
  if (const TBString* string = TBAsString(value)) return nlohmann::json(string->utf8);
  if (const TBNumber* number = TBAsNumber(value)) {
    if (!number->IsFloat()) return nlohmann::json(number->integer);
    // The library would write NaN or an infinity as null, and the value would be lost on the next
    // read.
    if (!std::isfinite(number->real)) return std::nullopt;
    return nlohmann::json(number->real);
  }
  if (const TBData* data = TBAsData(value)) {
    QByteArray bytes(reinterpret_cast<const char*>(data->bytes.data()), static_cast<qsizetype>(data->bytes.size()));
    return nlohmann::json{{kDataKey, bytes.toBase64().toStdString()}};
  }
  return std::nullopt;
}

std::optional<CFIndex> IntegerFromJson(const nlohmann::json& value) {
  std::optional<SInt64> integer = AsInteger(value);
  if (!integer) return std::nullopt;
  return static_cast<CFIndex>(*integer);
}

}  // namespace prefs
