#pragma once

// Position arithmetic shared by the single-producer single-consumer rings. A position counts
// over twice the capacity, so every slot is usable and a full ring still differs from an
// empty one; each published position sits on a cache line of its own.

#include <atomic>
#include <cstddef>

namespace daw::ring {

struct alignas(128) Position {
  std::atomic<std::size_t> value{0};
};

// `position` moved on by `count` (at most `capacity`).
inline std::size_t advance(std::size_t position, std::size_t count, std::size_t capacity) noexcept {
  const std::size_t moved = position + count;
  return moved >= 2 * capacity ? moved - 2 * capacity : moved;
}

// Items between the consumer and the producer position.
inline std::size_t used(std::size_t producer, std::size_t consumer, std::size_t capacity) noexcept {
  return producer >= consumer ? producer - consumer : 2 * capacity - (consumer - producer);
}

// The buffer index a position stands for.
inline std::size_t slot_of(std::size_t position, std::size_t capacity) noexcept {
  return position < capacity ? position : position - capacity;
}

}  // namespace daw::ring
