#pragma once

// What the benchmarks that time audio callbacks one by one read their figures with: the
// calling thread's processor time, percentiles of the times they kept, and their mean, 99th
// percentile and largest together.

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

// A run's callback times, in the unit they were kept in (seconds); all 0 when there are none.
struct CallbackTimes {
  double mean = 0.0;
  double p99 = 0.0;
  double largest = 0.0;
};

inline CallbackTimes summarize(const std::vector<double>& values) {
  if (values.empty()) return {};
  double total = 0.0;
  for (const double value : values) total += value;
  return {total / static_cast<double>(values.size()), percentile(values, 0.99),
          percentile(values, 1.0)};
}

}  // namespace korvanel::bench
