#pragma once

// Waits for a condition that another thread or the system makes true, polling it every
// millisecond; the limit grows with the sanitizer's slow-down (test_time_scale.h). A test
// reads a value only once the event that makes it true has happened.

#include <chrono>
#include <thread>

#include "test_time_scale.h"

namespace korvanel::testing {

// True as soon as `condition` holds; false when it still did not after `limit`.
template <typename Condition>
bool wait_until(Condition condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace korvanel::testing
