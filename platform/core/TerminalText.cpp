#include "toolbox/TerminalText.h"

namespace {

// The length of the printable UTF-8 character at text, or 0 when the byte there must be
// escaped: C0 and C1 controls, DEL, bytes of no well-formed character (overlong forms,
// surrogates, beyond U+10FFFF), and the marks that turn the direction of the text around.
size_t PrintableCharacter(const unsigned char* text, size_t left) {
  const unsigned char c = text[0];
  if (c < 0x80) return c >= 0x20 && c != 0x7F ? 1 : 0;
  size_t size = 0;
  char32_t code = 0;
  if ((c & 0xE0) == 0xC0) {
    size = 2;
    code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    size = 3;
    code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    size = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (left < size) return 0;
  for (size_t i = 1; i < size; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (text[i] & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[size] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code < 0xA0) return 0;                                                               // C1 controls
  if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) return 0;  // direction
  if (code == 0x2028 || code == 0x2029) return 0;                                          // line breaks
  return size;
}

// Appends the escaped form of the character at text to out; the bytes of text it took.
template <typename Append>
size_t EscapeNext(const unsigned char* text, size_t left, Append append) {
  static const char kHex[] = "0123456789abcdef";
  if (text[0] == '\\') {
    append("\\\\", 2);
    return 1;
  }
  if (const size_t size = PrintableCharacter(text, left); size > 0) {
    append(reinterpret_cast<const char*>(text), size);
    return size;
  }
  const char escaped[4] = {'\\', 'x', kHex[text[0] >> 4], kHex[text[0] & 15]};
  append(escaped, 4);
  return 1;
}

}  // namespace

std::string TBTerminalText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t at = 0; at < text.size();)
    at += EscapeNext(bytes + at, text.size() - at, [&](const char* part, size_t size) { out.append(part, size); });
  return out;
}

size_t TBTerminalTextInto(const char* text, size_t length, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  size_t written = 0;
  bool full = false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t at = 0; at < length && !full;)
    at += EscapeNext(bytes + at, length - at, [&](const char* part, size_t size) {
      if (written + size >= capacity) {
        full = true;
        return;
      }
      for (size_t i = 0; i < size; ++i) out[written++] = part[i];
    });
  out[written] = '\0';
  return written;
}
