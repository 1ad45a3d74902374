#pragma once

// How many times slower than a plain build the test runs. A sanitizer build sets
// KORVANEL_TEST_TIME_SCALE in every test's environment (its time limits grow by the same
// factor); without it the scale is 1. A test that waits for a condition bounds the wait with
// scaled(limit), so the sanitizer's slow-down is not taken for a fault; what the test checks
// stays the same.

#include <chrono>
#include <cstdlib>

namespace korvanel::testing {

inline int test_time_scale() {
  const char* text = std::getenv("KORVANEL_TEST_TIME_SCALE");
  if (text == nullptr) return 1;
  const long scale = std::strtol(text, nullptr, 10);
  return scale >= 1 && scale <= 1000 ? static_cast<int>(scale) : 1;
}

template <typename Rep, typename Period>
std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> limit) {
  return limit * test_time_scale();
}

}  // namespace korvanel::testing
