#pragma once

// A bounded single-producer single-consumer ring between two threads that must never block
// on each other (audio commands to the callback, reclaimed objects back from it; float
// samples use SampleRing). Positions count over twice the capacity, so every slot
// is usable and full still differs from empty; each position sits on its own 128-byte line,
// is stored with release and read with acquire order, and each end reads the other's only
// when its cached copy says full or empty. Push and pop never allocate or block.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "daw/core/fatal.h"
#include "daw/core/ring_position.h"

namespace daw {

template <typename T>
class SpscRing {
  using Position = ring::Position;

  struct Shared {
    explicit Shared(std::size_t slots) : capacity(slots) {
      if (slots == 0 || slots > (SIZE_MAX / 2) / sizeof(std::optional<T>)) {
        fatal("SpscRing capacity out of range");
      }
      buffer.resize(slots);
    }

    Position consumer;
    Position producer;
    const std::size_t capacity;
    std::vector<std::optional<T>> buffer;  // items between the positions are present
  };

 public:
  static std::size_t next(std::size_t position, std::size_t capacity) noexcept {
    return ring::advance(position, 1, capacity);
  }
  static std::size_t used(std::size_t producer, std::size_t consumer,
                          std::size_t capacity) noexcept {
    return ring::used(producer, consumer, capacity);
  }
  static std::size_t slot_of(std::size_t position, std::size_t capacity) noexcept {
    return ring::slot_of(position, capacity);
  }

  class Producer {
   public:
    Producer() = default;

    // Gives the item back when the ring is full.
    std::optional<T> push(T item) noexcept(std::is_nothrow_move_constructible_v<T>) {
      const std::size_t capacity = shared_->capacity;
      if (used(position_, cached_consumer_, capacity) == capacity) {
        cached_consumer_ = shared_->consumer.value.load(std::memory_order_acquire);
        if (used(position_, cached_consumer_, capacity) == capacity) return item;
      }
      shared_->buffer[slot_of(position_, capacity)].emplace(std::move(item));
      position_ = next(position_, capacity);
      shared_->producer.value.store(position_, std::memory_order_release);
      return std::nullopt;
    }

    std::size_t capacity() const noexcept { return shared_->capacity; }
    explicit operator bool() const noexcept { return shared_ != nullptr; }

   private:
    friend class SpscRing;
    explicit Producer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<Shared> shared_;
    std::size_t cached_consumer_ = 0;
    std::size_t position_ = 0;
  };

  class Consumer {
   public:
    Consumer() = default;

    std::optional<T> pop() noexcept(std::is_nothrow_move_constructible_v<T>) {
      if (position_ == cached_producer_) {
        cached_producer_ = shared_->producer.value.load(std::memory_order_acquire);
        if (position_ == cached_producer_) return std::nullopt;
      }
      auto& slot = shared_->buffer[slot_of(position_, shared_->capacity)];
      std::optional<T> item(std::in_place, std::move(*slot));
      slot.reset();
      position_ = next(position_, shared_->capacity);
      shared_->consumer.value.store(position_, std::memory_order_release);
      return item;
    }

    // The next item, left in place; null when the ring is empty.
    const T* peek() noexcept {
      if (position_ == cached_producer_) {
        cached_producer_ = shared_->producer.value.load(std::memory_order_acquire);
        if (position_ == cached_producer_) return nullptr;
      }
      return &*shared_->buffer[slot_of(position_, shared_->capacity)];
    }

    std::size_t capacity() const noexcept { return shared_->capacity; }
    explicit operator bool() const noexcept { return shared_ != nullptr; }

   private:
    friend class SpscRing;
    explicit Consumer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<Shared> shared_;
    std::size_t cached_producer_ = 0;
    std::size_t position_ = 0;
  };

  // Both ends of a new ring of `capacity` slots; the slots are allocated here, once. Items
  // still in the ring are dropped with the last end.
  static std::pair<Producer, Consumer> create(std::size_t capacity) {
    auto shared = std::make_shared<Shared>(capacity);
    return {Producer(shared), Consumer(shared)};
  }
};

}  // namespace daw
