// The timebase source the testing library installs: it counts the queries and answers with the
// timebase a test set (TBClockSetTimebaseForTesting), 1/1 otherwise.
#pragma once

#include "toolbox/Clock.h"

namespace tb::testing {

kern_return_t TestTimebase(mach_timebase_info_t info);

}  // namespace tb::testing
