// Counts the allocations (operator new) made on the threads a test watches: how the suites show
// that a real-time path allocates nothing. The program's operator new is replaced once, by the
// object library korvani-test-allocations that a suite links when it counts.
#pragma once

namespace testsupport {

class AllocationCounter {
 public:
  // From now on the allocations of the calling thread are counted (or no longer are).
  static void WatchThisThread(bool watch = true);
  // No thread is watched any more, whichever watched before (the threads of an earlier case).
  static void WatchNoThread();
  // Allocations of watched threads since the last Reset.
  static long Count();
  static void Reset();
};

}  // namespace testsupport
