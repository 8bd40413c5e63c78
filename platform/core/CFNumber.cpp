// Numbers keep whether they were made from an integer or a float; reading one as another type
// converts and reports whether the value survived exactly.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/CoreObjects.h"

namespace {

// Integer and float values meet exactly in long double: its 64-bit mantissa holds any SInt64.
bool SameValue(SInt64 integer, Float64 real) {
  // Comparing as Float64 would round the integer first: 9007199254740993 would become
  // 9007199254740992 and wrongly equal that float.
  return static_cast<long double>(integer) == static_cast<long double>(real);
}

// Drops the fraction, limits the result to the range of Int, and returns true only if nothing was
// lost. For SInt32, 2.75 stores 2 and 3e9 stores 2147483647, both with false.
template <typename Int>
bool FloatToInteger(Float64 real, Int* out) {
  // In long double the largest SInt64 stays exact. As a Float64 it would round up to 2^63, and a
  // value of 2^63 would then pass the range test and overflow the cast.
  constexpr long double low = static_cast<long double>(std::numeric_limits<Int>::min());
  constexpr long double high = static_cast<long double>(std::numeric_limits<Int>::max());
  // NaN compares false with both bounds, so without this test it would reach the integer cast,
  // which is undefined for it.
  if (std::isnan(real)) {
    *out = 0;
    return false;
  }
  const long double truncated = std::trunc(static_cast<long double>(real));
  if (truncated < low) {
    *out = std::numeric_limits<Int>::min();
    return false;
  }
  if (truncated > high) {
    *out = std::numeric_limits<Int>::max();
    return false;
  }
  *out = static_cast<Int>(truncated);
  return truncated == real;
}

// Writes the nearest fitting value even when it returns false; only an unknown type leaves
// valuePtr untouched.
bool Store(const TBNumber& number, CFNumberType type, void* valuePtr) {
  switch (type) {
    case kCFNumberSInt32Type:
    case kCFNumberIntType: {
      SInt32 value;
      bool exact;
      if (number.IsFloat()) {
        exact = FloatToInteger(number.real, &value);
      } else {
        // An integer out of range is limited as well: 5000000000 stores 2147483647 and returns
        // false.
        exact = number.integer >= std::numeric_limits<SInt32>::min() &&
                number.integer <= std::numeric_limits<SInt32>::max();
        value = exact ? static_cast<SInt32>(number.integer)
                      : (number.integer < 0 ? std::numeric_limits<SInt32>::min() : std::numeric_limits<SInt32>::max());
      }
      std::memcpy(valuePtr, &value, sizeof value);
      return exact;
    }
    case kCFNumberSInt64Type: {
      SInt64 value = number.integer;
      const bool exact = number.IsFloat() ? FloatToInteger(number.real, &value) : true;
      std::memcpy(valuePtr, &value, sizeof value);
      return exact;
    }
    case kCFNumberFloat32Type: {
      const Float64 wide = number.IsFloat() ? number.real : static_cast<Float64>(number.integer);
      Float32 value;
      // Converting a finite value beyond the Float32 range is undefined, so it becomes an infinity
      // by hand: 1e300 stores infinity and returns false.
      if (std::isfinite(wide) && std::fabs(wide) > FLT_MAX)
        value = wide > 0 ? std::numeric_limits<Float32>::infinity() : -std::numeric_limits<Float32>::infinity();
      else
        value = static_cast<Float32>(wide);
      std::memcpy(valuePtr, &value, sizeof value);
      // NaN needs its own test because it never equals itself. 0.5 survives as Float32, the
      // Float64 0.1 does not.
      if (number.IsFloat())
        return std::isnan(number.real) ? std::isnan(value) : static_cast<Float64>(value) == number.real;
      // 16777217 becomes 16777216 as Float32, so this returns false.
      return SameValue(number.integer, static_cast<Float64>(value));
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: {
      const Float64 value = number.IsFloat() ? number.real : static_cast<Float64>(number.integer);
      std::memcpy(valuePtr, &value, sizeof value);
      return number.IsFloat() || SameValue(number.integer, value);
    }
    default:
      return false;
  }
}

}  // namespace

// The stored type is not compared, only the value: integer 3 equals float 3.0. Two NaNs count as
// equal, so a NaN number equals itself.
bool TBNumber::Equals(const TBObject& other) const {
  const auto& that = static_cast<const TBNumber&>(other);
  if (!IsFloat() && !that.IsFloat()) return integer == that.integer;
  if (IsFloat() && that.IsFloat()) return real == that.real || (std::isnan(real) && std::isnan(that.real));
  return IsFloat() ? SameValue(that.integer, real) : SameValue(integer, that.real);
}

extern "C" {

// Kinds are reduced to four: an Int is stored as SInt32 and a Double as Float64, which is what
// CFNumberGetType then reports. The bytes are copied with memcpy, so valuePtr need not be aligned.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
  if (!valuePtr) return nullptr;
  switch (type) {
    case kCFNumberSInt32Type:
    case kCFNumberIntType: {
      SInt32 value;
      std::memcpy(&value, valuePtr, sizeof value);
      return new TBNumber(kCFNumberSInt32Type, value, 0);
    }
    case kCFNumberSInt64Type: {
      SInt64 value;
      std::memcpy(&value, valuePtr, sizeof value);
      return new TBNumber(kCFNumberSInt64Type, value, 0);
    }
    case kCFNumberFloat32Type: {
      Float32 value;
      std::memcpy(&value, valuePtr, sizeof value);
      // Widening to Float64 is exact, so reading the number back as Float32 gives the same value.
      return new TBNumber(kCFNumberFloat32Type, 0, value);
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: {
      Float64 value;
      std::memcpy(&value, valuePtr, sizeof value);
      return new TBNumber(kCFNumberFloat64Type, 0, value);
    }
    default:
      return nullptr;
  }
}

CFNumberType CFNumberGetType(CFNumberRef number) {
  const TBNumber* n = TBAsNumber(number);
  return n ? n->type : 0;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
  const TBNumber* n = TBAsNumber(number);
  return n && n->IsFloat();
}

// False can mean that nothing was written or that an inexact value was.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
  const TBNumber* n = TBAsNumber(number);
  if (!n || !valuePtr) return false;
  return Store(*n, type, valuePtr);
}

}  // extern "C"
