// Strings: Unicode text kept both as UTF-8 (for C callers) and as UTF-16 (for lengths and
// comparison). Text that is not valid UTF-8 is refused.
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/CoreObjects.h"

namespace {

std::optional<QString> DecodeUtf8(std::string_view bytes) {
  // Stateless makes a truncated sequence at the end an error; a leading BOM stays a character.
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (decoder.hasError()) return std::nullopt;
  return text;
}

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsSupported(CFStringEncoding encoding) {
  return encoding == kCFStringEncodingUTF8 || encoding == kCFStringEncodingASCII;
}

CFStringRef Create(std::string_view bytes, CFStringEncoding encoding) {
  if (!IsSupported(encoding)) return nullptr;
  if (encoding == kCFStringEncodingASCII && !IsAscii(bytes)) return nullptr;
  std::optional<QString> text = DecodeUtf8(bytes);
  if (!text) return nullptr;
  return new TBString(std::string(bytes), std::move(*text));
}

CFComparisonResult Sign(int comparison) {
  return comparison < 0 ? kCFCompareLessThan : comparison > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

}  // namespace

bool TBString::Equals(const TBObject& other) const { return text == static_cast<const TBString&>(other).text; }

CFStringRef TBStringCreateWithUtf8(std::string_view utf8) { return Create(utf8, kCFStringEncodingUTF8); }

CFStringRef TBStringCreateWithQString(const QString& text) {
  QByteArray utf8 = text.toUtf8();  // lone surrogates become U+FFFD, so the result is valid
  return TBStringCreateWithUtf8(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

std::string TBStringToUtf8(CFStringRef string) {
  const TBString* s = TBAsString(string);
  return s ? s->utf8 : std::string();
}

QString TBStringToQString(CFStringRef string) {
  const TBString* s = TBAsString(string);
  return s ? s->text : QString();
}

extern "C" {

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  if (!text) return nullptr;
  return Create(std::string_view(text), encoding);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex length, CFStringEncoding encoding,
                                    Boolean externalRepresentation) {
  if (length < 0 || (!bytes && length > 0)) return nullptr;
  std::string_view view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  if (externalRepresentation && encoding == kCFStringEncodingUTF8 && view.starts_with("\xEF\xBB\xBF"))
    view.remove_prefix(3);
  return Create(view, encoding);
}

CFIndex CFStringGetLength(CFStringRef string) {
  const TBString* s = TBAsString(string);
  return s ? static_cast<CFIndex>(s->text.size()) : 0;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  if (length < 0 || !IsSupported(encoding)) return -1;
  // A UTF-16 unit takes at most three UTF-8 bytes (a surrogate pair: four for two units).
  return encoding == kCFStringEncodingUTF8 ? length * 3 : length;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  if (!buffer || bufferSize <= 0) return false;
  buffer[0] = '\0';
  const TBString* s = TBAsString(string);
  if (!s || !IsSupported(encoding)) return false;
  if (encoding == kCFStringEncodingASCII && !IsAscii(s->utf8)) return false;
  if (s->utf8.size() + 1 > static_cast<size_t>(bufferSize)) return false;
  std::memcpy(buffer, s->utf8.c_str(), s->utf8.size() + 1);
  return true;
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
  const TBString* s = TBAsString(string);
  if (!s || !IsSupported(encoding)) return nullptr;
  if (encoding == kCFStringEncodingASCII && !IsAscii(s->utf8)) return nullptr;
  return s->utf8.c_str();
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options) {
  const TBString* first = TBAsString(a);
  const TBString* second = TBAsString(b);
  if (!first || !second) return first ? kCFCompareGreaterThan : second ? kCFCompareLessThan : kCFCompareEqualTo;
  // Case-insensitive comparison folds each character with Unicode's case folding.
  const Qt::CaseSensitivity sensitivity =
      (options & kCFCompareCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
  return Sign(QString::compare(first->text, second->text, sensitivity));
}

CFStringRef TBConstantString(const char* utf8Literal) {
  // Interned by content, so that equal literals anywhere in the process are one object. The
  // table is never destroyed: literals stay usable during exit.
  static std::mutex* mutex = new std::mutex;
  static auto* interned = new std::unordered_map<std::string, const TBString*>;
  const std::string key(utf8Literal ? utf8Literal : "");
  std::lock_guard<std::mutex> lock(*mutex);
  auto found = interned->find(key);
  if (found != interned->end()) return found->second;
  // A literal is program text, so a bad byte becomes U+FFFD instead of failing.
  QString text = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
  QByteArray utf8 = text.toUtf8();
  auto* string = new TBString(std::string(utf8.constData(), static_cast<size_t>(utf8.size())), std::move(text));
  string->immortal = true;
  interned->emplace(key, string);
  return string;
}

}  // extern "C"
