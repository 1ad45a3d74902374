#pragma once

// What the benchmarks that time audio callbacks one by one read their figures with: the
// calling thread's processor time, and percentiles of the times they kept.

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <vector>

namespace korvanel::bench {

// Processor time of the calling thread: without the time other programs took the core away.
inline double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The value below which `share` of the `values` lie (1.0: the largest); 0 when there are none.
inline double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

}  // namespace korvanel::bench
