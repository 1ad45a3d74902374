#pragma once

// Shared steps of normalizing the document's point lists (tempo, time-signature and chord
// events).

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace daw::detail {

// Sorts stably with `before` and keeps one item per position: of items at the same position
// (neither before the other), the later one in input order replaces the earlier wholly.
template <typename Item, typename Before>
std::vector<Item> sort_keeping_last_at_each_position(std::vector<Item> items, Before before) {
  std::stable_sort(items.begin(), items.end(), before);
  std::vector<Item> result;
  result.reserve(items.size() + 1);  // room for an anchor in front
  for (auto& item : items) {
    if (!result.empty() && !before(result.back(), item)) {
      result.back() = std::move(item);
    } else {
      result.push_back(std::move(item));
    }
  }
  return result;
}

// Unique ids: the first holder of an id keeps it; an empty or repeated id becomes the first
// of `base`, `base:1`, `base:2`, … that no input point carried and no earlier point received.

template <typename Point>
void assign_unique_point_ids(std::vector<Point>& points, std::span<const Point> input,
                             std::string_view base) {
  std::unordered_set<std::string> taken;
  for (const auto& point : input) {
    if (!point.id.empty()) taken.insert(point.id);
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
