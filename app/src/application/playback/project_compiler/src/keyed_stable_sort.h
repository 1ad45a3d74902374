#pragma once

// Stable sorting of large event records through small keys. An event record carries texts
// (clip id, track id, port) and is expensive to move; a sort moves each element about log n
// times. Sorting compact keys that remember each event's position and then moving every event
// once, along the cycles of the resulting permutation, gives the same order much faster.

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace korvanel::playback {

// A sort key: `Key` must have a `std::size_t index` member naming the position of its record.
// Sorts `keys` stably by `before` and then moves `items` into that order. `keys` holds the
// identity permutation afterwards.
template <typename Item, typename Key, typename Before>
void keyed_stable_sort(std::span<Item> items, std::vector<Key>& keys, Before before) {
  std::stable_sort(keys.begin(), keys.end(), before);
  // keys[k].index is the record that belongs at k. Walk each cycle once, holding one record
  // aside; a placed position is marked by pointing its key at itself.
  for (std::size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].index == start) continue;
    Item held = std::move(items[start]);
    std::size_t to = start;
    while (true) {
      const std::size_t from = keys[to].index;
      keys[to].index = to;
      if (from == start) {
        items[to] = std::move(held);
        break;
      }
      items[to] = std::move(items[from]);
      to = from;
    }
  }
}

}  // namespace korvanel::playback
