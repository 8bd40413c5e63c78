// Typed values on arbitrary bytes, read in each unit a control can have: the reader must never
// crash, and a value it accepts is a number (never NaN), in the unit asked for.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/ValueText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::string_view kUnits[] = {"Hz", "s", "ms", "dB", "%", "ct", "st", "oct", "", ":1", "cents"};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view unit : kUnits) {
    double value = 12345;
    const auto result = tb::ui::ParseValueText(text, unit, &value);
    if (result == tb::ui::ValueTextResult::Ok && std::isnan(value)) __builtin_trap();
    if (result != tb::ui::ValueTextResult::Ok && value != 12345) __builtin_trap();  // refused: untouched
  }
  return 0;
}
