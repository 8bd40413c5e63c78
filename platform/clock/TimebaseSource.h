// Where mach_timebase_info takes its answer from. The host clock counts nanoseconds, so the
// toolbox answers 1/1; the testing library installs a source of its own so that tests can
// exercise how callers convert ticks with other timebases.
#pragma once

#include "toolbox/Clock.h"

namespace tb::clock {

using TimebaseSource = kern_return_t (*)(mach_timebase_info_t info);

// Null restores the toolbox's own 1/1 answer.
void SetTimebaseSource(TimebaseSource source);

}  // namespace tb::clock
