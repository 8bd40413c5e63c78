// Host-clock ticks in nanoseconds, with the timebase read once per process and cached.
#pragma once

#include <atomic>

#include "toolbox/CoreTypes.h"

class CAHostClock {
 public:
  CAHostClock() = delete;

  // ticks / denominator, then times numerator, in double precision; truncated toward zero.
  static UInt64 TicksToNanos(UInt64 ticks);
  static UInt64 CurrentNanos();
  // Fills the cache; called by TicksToNanos when the cache is empty.
  static void LoadTimebase();

  // The cache. A first use from two threads at once reads the same timebase twice, which is
  // harmless: the ready flag is published after both parts.
  static std::atomic<bool> sTimebaseReady;
  static std::atomic<UInt32> sTimebaseNumer;
  static std::atomic<UInt32> sTimebaseDenom;
};
