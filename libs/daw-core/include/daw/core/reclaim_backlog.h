#pragma once

// The audio callback's overflow area for objects on their way back to be freed: when the
// reclaim ring is full they wait here, in preallocated slots, and leave last-in first-out as
// the ring drains. Invariant: every slot below the length holds an item, none at or above it.
// Nothing here allocates after construction.

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/spsc_ring.h"

namespace daw {

template <typename T, std::size_t Capacity>
class ReclaimBacklog {
 public:
  static constexpr std::size_t kCapacity = Capacity;

  std::size_t length() const noexcept { return length_; }
  std::size_t free_slots() const noexcept { return Capacity - length_; }

  // Moves up to `count` items, the newest first, into the ring until it refuses one.
  void flush_into(typename SpscRing<T>::Producer& ring, std::size_t count) noexcept {
    for (std::size_t moved = 0; moved < count && length_ != 0; ++moved) {
      auto& slot = slots_[length_ - 1];
      if (!slot) fatal("occupied prefix");
      if (auto refused = ring.push(std::move(*slot))) {
        slot = std::move(refused);
        return;
      }
      slot.reset();
      --length_;
    }
  }

  // Flushes the whole backlog, then pushes `item`; when the ring refuses it, keeps it unless
  // that would leave no more than `reserve` free slots, in which case it comes back.
  std::optional<T> push_with_reserve(typename SpscRing<T>::Producer& ring, T item,
                                     std::size_t reserve) noexcept {
    flush_into(ring, length_);
    auto refused = ring.push(std::move(item));
    if (!refused) return std::nullopt;
    if (free_slots() <= reserve) return refused;
    append(std::move(*refused));
    return std::nullopt;
  }

  // The caller guarantees room.
  void append(T item) noexcept {
    if (length_ == Capacity) fatal("occupied prefix");
    slots_[length_++].emplace(std::move(item));
  }

 private:
  std::array<std::optional<T>, Capacity> slots_{};
  std::size_t length_ = 0;
};

}  // namespace daw
