// Values as users type them into a knob's entry: numbers with or without their unit, units of
// the same kind converted, anything else refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ui/ValueText.h"

namespace {

using tb::ui::ParseValueText;
using tb::ui::ValueTextResult;

// One row of the table. gtest builds the test's name from `name`, so names must be unique and free
// of spaces and punctuation.
struct Typed {
  const char* name;
  const char* text;
  // The unit the knob itself works in, and the one `value` is given in; empty for a plain number.
  const char* unit;
  ValueTextResult result;
  double value;  // when Ok
};

class ValueTextTest : public ::testing::TestWithParam<Typed> {};

TEST_P(ValueTextTest, ReadsWhatWasTyped) {
  const Typed& t = GetParam();
  // No row expects this number, so an Ok that wrote nothing fails below, and a refusal that did
  // write shows as well.
  double value = -12345;
  EXPECT_EQ(ParseValueText(t.text, t.unit, &value), t.result) << '"' << t.text << "\" in " << t.unit;
  if (t.result == ValueTextResult::Ok) {
    // Infinity minus infinity is NaN, which EXPECT_NEAR would reject, so infinities are compared
    // exactly. The tolerance for other values grows with their size but not below 1e-9: 1200 may
    // be off by 1.2e-6, 0.25 by 1e-9.
    if (std::isinf(t.value))
      EXPECT_EQ(value, t.value);
    else
      EXPECT_NEAR(value, t.value, 1e-9 * std::max(1.0, std::fabs(t.value)));
  } else {
    EXPECT_EQ(value, -12345) << "a refused text leaves the value alone";
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
using R = ValueTextResult;

// Accepted rows give the value in the knob's unit, so "250 ms" for a knob in seconds is 0.25 and
// "24 st" for one in octaves is 2. WrongUnit is for a unit that is known but measures something
// else; an unknown unit such as "ft" is Nonsense, as are an overflowing number and "nan", though
// "-inf" is a value.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueTextTest,
    ::testing::Values(
        Typed{"Hertz", "440 Hz", "Hz", R::Ok, 440}, Typed{"KiloHertz", "1.2 kHz", "Hz", R::Ok, 1200},
        Typed{"KiloHertzNoSpace", "1.2kHz", "Hz", R::Ok, 1200}, Typed{"ThousandAlone", "1.2k", "Hz", R::Ok, 1200},
        Typed{"ThousandSpaced", "2 k Hz", "Hz", R::Ok, 2000}, Typed{"BareNumberInTheUnit", "880", "Hz", R::Ok, 880},
        Typed{"UnitInAnyCase", "440 HZ", "Hz", R::Ok, 440}, Typed{"Decibels", "-6 dB", "dB", R::Ok, -6},
        Typed{"MinusInfinityDecibels", "-inf dB", "dB", R::Ok, -kInf},
        Typed{"MillisecondsForSeconds", "250 ms", "s", R::Ok, 0.25}, Typed{"Seconds", "2 s", "s", R::Ok, 2},
        Typed{"SecondsForMilliseconds", "2 s", "ms", R::Ok, 2000}, Typed{"Percent", "50 %", "%", R::Ok, 50},
        Typed{"PercentNoSpace", "50%", "%", R::Ok, 50}, Typed{"DecimalComma", "2,5 s", "s", R::Ok, 2.5},
        Typed{"PlusSign", "+12 st", "st", R::Ok, 12}, Typed{"CentsForSemitones", "50 ct", "st", R::Ok, 0.5},
        Typed{"SemitonesForOctaves", "24 st", "oct", R::Ok, 2}, Typed{"Exponent", "1e3 Hz", "Hz", R::Ok, 1000},
        Typed{"SpacesAround", "  440   Hz ", "Hz", R::Ok, 440}, Typed{"PlainNumber", "3", "", R::Ok, 3},
        Typed{"WrongMeasure", "-6 dB", "Hz", R::WrongUnit, 0},
        Typed{"UnitForAPlainNumber", "5 Hz", "", R::WrongUnit, 0}, Typed{"Words", "loud", "dB", R::Nonsense, 0},
        Typed{"Empty", "", "Hz", R::Nonsense, 0}, Typed{"OnlyAUnit", "Hz", "Hz", R::Nonsense, 0},
        Typed{"NotANumber", "nan", "Hz", R::Nonsense, 0}, Typed{"TrailingJunk", "440 Hz!", "Hz", R::Nonsense, 0},
        Typed{"TwoNumbers", "4 4", "Hz", R::Nonsense, 0}, Typed{"UnknownUnit", "10 ft", "Hz", R::Nonsense, 0},
        Typed{"TooLarge", "1e999", "Hz", R::Nonsense, 0}),
    [](const ::testing::TestParamInfo<Typed>& info) { return std::string(info.param.name); });

}  // namespace
