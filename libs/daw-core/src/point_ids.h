#pragma once

// Unique ids for a normalized point list (tempo and time-signature points share the rule):
// the first holder of an id keeps it; an empty or repeated id becomes the first of `base`,
// `base:1`, `base:2`, … that no input point carried and no earlier point received.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace daw::detail {

template <typename Point>
void assign_unique_point_ids(std::vector<Point>& points, const std::vector<std::string>& input_ids,
                             std::string_view base) {
  std::unordered_set<std::string> taken;
  for (const auto& id : input_ids) {
    if (!id.empty()) taken.insert(id);
  }
  std::unordered_set<std::string> seen;
  unsigned long counter = 0;
  for (auto& point : points) {
    if (!point.id.empty() && !seen.contains(point.id)) {
      seen.insert(point.id);
      taken.insert(point.id);
      continue;
    }
    std::string candidate(base);
    while (taken.contains(candidate)) {
      candidate = std::string(base) + ":" + std::to_string(++counter);
    }
    taken.insert(candidate);
    seen.insert(candidate);
    point.id = std::move(candidate);
  }
}

}  // namespace daw::detail
