// Waiting for what another thread or process does: a condition checked until it holds.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Checks condition every 10 ms until it holds or `seconds` have passed; true when it held.
// It is checked once more at the deadline, so that a slow machine gets the whole time.
template <typename Condition>
bool WaitFor(Condition condition, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace testsupport
