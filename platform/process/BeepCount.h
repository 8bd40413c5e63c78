// How many times SysBeep has been called in this process (the testing library reports it, so
// that a test sees the beeps a user would hear).
#pragma once

namespace tb::process {

unsigned BeepCount();

}  // namespace tb::process
