// Values as a user types them into a control: a number, maybe with a prefix and a unit
// ("440 Hz", "1.2 kHz", "-6 dB", "250 ms", "2 s", "50 %"), read in the unit of the parameter.
#pragma once

#include <string_view>

namespace tb::ui {

enum class ValueTextResult {
  Ok,         // value holds the number in the parameter's unit
  Nonsense,   // not a number, or a number with something else after it
  WrongUnit,  // a unit that does not measure what the parameter does ("3 dB" for a frequency)
};

// Reads text as a value of a parameter measured in unit ("Hz", "s", "ms", "dB", "%", "ct",
// "st", "oct", or "" for a plain number). A number without a unit is in the parameter's unit;
// a unit of the same kind is converted ("250 ms" for seconds is 0.25, "1.2 kHz" is 1200 Hz);
// "k" alone multiplies by a thousand ("1.2k"). Spaces around the parts, a comma for the decimal
// point and any letter case of the unit are taken. "inf" and "-inf" are read (for "-inf dB");
// the result is never NaN. Pure: no locale, no allocation.
ValueTextResult ParseValueText(std::string_view text, std::string_view unit, double* value);

}  // namespace tb::ui
