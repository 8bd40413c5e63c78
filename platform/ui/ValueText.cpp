/*
 * Turns typed text into a number in the parameter's unit, working only on views and a stack
 * buffer. ParseValueText trims the text, lets ReadNumber take the number off the front, and treats
 * what is left as a unit. A missing unit or the parameter's own needs no table; another one is
 * looked up in kUnits and converted through the base its measure shares.
 */
#include "ui/ValueText.h"

#include <charconv>
#include <cmath>
#include <cstddef>

namespace tb::ui {
namespace {

enum class Measure { Time, Frequency, Level, Share, Pitch };

struct UnitName {
  std::string_view name;  // lower case
  Measure measure;
  double factor;  // to the measure's base: seconds, hertz, decibels, percent, semitones
};

// Factors are only compared within one measure: 1 oct for a parameter in ct is 12 / 0.01 = 1200.
constexpr UnitName kUnits[] = {
    {"s", Measure::Time, 1},        {"sec", Measure::Time, 1},       {"secs", Measure::Time, 1},
    {"second", Measure::Time, 1},   {"seconds", Measure::Time, 1},   {"ms", Measure::Time, 0.001},
    {"msec", Measure::Time, 0.001}, {"hz", Measure::Frequency, 1},   {"khz", Measure::Frequency, 1000},
    {"db", Measure::Level, 1},      {"%", Measure::Share, 1},        {"st", Measure::Pitch, 1},
    {"semi", Measure::Pitch, 1},    {"semitone", Measure::Pitch, 1}, {"semitones", Measure::Pitch, 1},
    {"ct", Measure::Pitch, 0.01},   {"cent", Measure::Pitch, 0.01},  {"cents", Measure::Pitch, 0.01},
    {"oct", Measure::Pitch, 12},    {"octave", Measure::Pitch, 12},  {"octaves", Measure::Pitch, 12},
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII only, so the result doesn't depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

const UnitName* FindUnit(std::string_view name) {
  for (const UnitName& unit : kUnits)
    if (SameLetters(unit.name, name)) return &unit;
  return nullptr;
}

// The number at the start of text; how many characters it took, 0 when there is none.
size_t ReadNumber(std::string_view text, double* number) {
  char buffer[64];
  size_t length = 0;
  bool negative = false;
  size_t start = 0;
  // The sign is taken here because std::from_chars accepts no leading plus.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    start = 1;
  }
  // Only the characters a number can hold are copied; a comma stands for the decimal point.
  for (size_t i = start; i < text.size() && length < sizeof buffer; ++i) {
    const char c = text[i];
    // The letters are those of an exponent, "inf", "infinity" and "nan". Copying one too many does
    // no harm, since from_chars stops where the number ends.
    const bool numeric = (c >= '0' && c <= '9') || c == '.' || c == ',' || c == 'e' || c == 'E' || c == '+' ||
                         c == '-' || c == 'i' || c == 'I' || c == 'n' || c == 'N' || c == 'f' || c == 'F' || c == 't' ||
                         c == 'T' || c == 'y' || c == 'Y';
    if (!numeric) break;
    buffer[length++] = c == ',' ? '.' : c;
  }
  if (length == 0) return 0;
  double parsed = 0;
  const auto [end, error] = std::from_chars(buffer, buffer + length, parsed, std::chars_format::general);
  // An out-of-range number such as "1e999" counts as none, and so does "nan"; infinity passes.
  if (error != std::errc() || end == buffer || std::isnan(parsed)) return 0;
  *number = negative ? -parsed : parsed;
  // A comma is replaced one for one, so buffer offsets match the text: "-6 dB" gives 1 + 1 = 2,
  // leaving " dB".
  return start + static_cast<size_t>(end - buffer);
}

}  // namespace

// Writes *value only when returning Ok.
ValueTextResult ParseValueText(std::string_view text, std::string_view unit, double* value) {
  text = Trim(text);
  double number = 0;
  const size_t used = ReadNumber(text, &number);
  if (used == 0) return ValueTextResult::Nonsense;
  std::string_view typed = Trim(text.substr(used));
  unit = Trim(unit);

  double scale = 1;
  // "1.2k": a thousand of the parameter's own unit.
  if (!typed.empty() && (typed.front() == 'k' || typed.front() == 'K')) {
    const std::string_view rest = Trim(typed.substr(1));
    // A whole unit that starts with k, such as "kHz", is left to the table; the prefix also works
    // before a parameter unit the table lacks.
    if (rest.empty() || (!FindUnit(typed) && SameLetters(rest, unit))) {
      scale = 1000;
      typed = rest;
    }
  }
  // Comes before the lookup so that a parameter whose unit is not in kUnits still accepts it.
  if (typed.empty() || SameLetters(typed, unit)) {
    *value = number * scale;
    return ValueTextResult::Ok;
  }
  const UnitName* from = FindUnit(typed);
  if (from == nullptr) return ValueTextResult::Nonsense;
  const UnitName* to = FindUnit(unit);
  // With matching measures, 2 s for a parameter in ms becomes 2 * 1 / 0.001 = 2000.
  if (to == nullptr || to->measure != from->measure) return ValueTextResult::WrongUnit;
  *value = number * scale * from->factor / to->factor;
  return ValueTextResult::Ok;
}

}  // namespace tb::ui
