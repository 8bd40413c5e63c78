/*
 * Turns host ticks into nanoseconds with the machine's timebase fraction, which the first
 * conversion loads into atomics shared by all threads.
 */
#include "utility/CAHostClock.h"

#include <limits>

#include "toolbox/Clock.h"

std::atomic<bool> CAHostClock::sTimebaseReady{false};
std::atomic<UInt32> CAHostClock::sTimebaseNumer{0};
std::atomic<UInt32> CAHostClock::sTimebaseDenom{0};

UInt64 CAHostClock::TicksToNanos(UInt64 ticks) {
  // Threads arriving together may each load the timebase; they store the same values, so no lock
  // is needed.
  if (!sTimebaseReady.load(std::memory_order_acquire)) LoadTimebase();
  const double quotient =
      static_cast<double>(ticks) / static_cast<double>(sTimebaseDenom.load(std::memory_order_relaxed));
  const double product = quotient * static_cast<double>(sTimebaseNumer.load(std::memory_order_relaxed));
  // 2^64 and beyond do not fit: the largest value stands for them.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // The negated test also catches NaN, which becomes 0. Converting a double outside the range of
  // UInt64 would be undefined.
  if (!(product < kTwoTo64)) return product > 0 ? std::numeric_limits<UInt64>::max() : 0;
  return static_cast<UInt64>(product);
}

UInt64 CAHostClock::CurrentNanos() { return TicksToNanos(mach_absolute_time()); }

void CAHostClock::LoadTimebase() {
  struct mach_timebase_info timebase;
  mach_timebase_info(&timebase);
  sTimebaseNumer.store(timebase.numer, std::memory_order_relaxed);
  sTimebaseDenom.store(timebase.denom, std::memory_order_relaxed);
  // Stored last with release, so a thread that sees true also sees both numbers.
  sTimebaseReady.store(true, std::memory_order_release);
}
