#pragma once

// A bounded single-producer single-consumer ring of float samples, for audio that crosses
// from a device callback to the audio thread (or to a capture worker). Both ends move whole
// runs of samples with at most two copies; positions are published with release and read
// with acquire order, and each end reads the other's position only when its cached copy
// says there is not enough room or data. Nothing allocates after create().

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/ring_position.h"

namespace daw {

class SampleRing {
  static constexpr std::uint64_t kUnmarked = ~std::uint64_t{0};

  struct Shared {
    explicit Shared(std::size_t samples) : capacity(samples) {
      if (samples == 0 || samples > (SIZE_MAX / 2) / sizeof(float)) {
        fatal("SampleRing capacity out of range");
      }
      buffer = std::make_unique<float[]>(samples);
    }

    ring::Position consumer;
    ring::Position producer;
    // Frames the producer could not deliver since the consumer last took the count.
    std::atomic<std::uint64_t> dropped_frames{0};
    // The frame mark: frames offered before the marked one (kUnmarked until it is set), and
    // the outside position it stood at; the position is written first.
    std::atomic<std::uint64_t> mark_frames{kUnmarked};
    std::atomic<std::uint64_t> mark_position{0};
    const std::size_t capacity;
    std::unique_ptr<float[]> buffer;
  };

 public:
  // Where the stream stood against an outside clock (a transport): the frame that followed
  // `frames_before` offered frames (written or dropped) was offered at `position`.
  struct FrameMark {
    std::uint64_t frames_before = 0;
    std::uint64_t position = 0;
    bool operator==(const FrameMark&) const = default;
  };

  class Producer {
   public:
    Producer() = default;

    // Room for this many samples, as far as this end knows (it may be more).
    std::size_t free_space() const noexcept {
      return shared_->capacity - ring::used(position_, cached_consumer_, shared_->capacity);
    }

    // Reads the consumer's position now; answers the room there is.
    std::size_t refresh() noexcept {
      cached_consumer_ = shared_->consumer.value.load(std::memory_order_acquire);
      return free_space();
    }

    // Writes as many whole frames of `samples` (interleaved, `frame_width` samples each) as
    // fit and drops the rest; answers the samples written. Refreshes the consumer's position
    // once when the run does not fit what this end knows. Writing whole frames only keeps
    // the reader on frame boundaries whatever the capacity.
    std::size_t write(std::span<const float> samples, std::size_t frame_width = 1) noexcept {
      if (frame_width == 0) frame_width = 1;
      const std::size_t capacity = shared_->capacity;
      if (free_space() < samples.size()) refresh();
      std::size_t count = std::min(free_space(), samples.size());
      count -= count % frame_width;
      offered_ += samples.size() / frame_width;
      if (count < samples.size()) count_dropped((samples.size() - count) / frame_width);
      if (count == 0) return 0;
      const std::size_t start = ring::slot_of(position_, capacity);
      const std::size_t first = std::min(count, capacity - start);
      float* buffer = shared_->buffer.get();
      std::copy_n(samples.data(), first, buffer + start);
      std::copy_n(samples.data() + first, count - first, buffer);
      position_ = ring::advance(position_, count, capacity);
      shared_->producer.value.store(position_, std::memory_order_release);
      return count;
    }

    // Counts frames that never reached the ring (a full ring, or a block the producer had
    // to skip), so that the consumer can keep the timing with silence in their place.
    void note_dropped(std::uint64_t frames) noexcept {
      offered_ += frames;
      count_dropped(frames);
    }

    // Marks the next frame offered as standing at `position` of an outside clock; only the
    // first mark counts.
    void mark_next_frame(std::uint64_t position) noexcept {
      if (marked_) return;
      marked_ = true;
      shared_->mark_position.store(position, std::memory_order_relaxed);
      shared_->mark_frames.store(offered_, std::memory_order_release);
    }
    bool marked() const noexcept { return marked_; }

    std::size_t capacity() const noexcept { return shared_->capacity; }
    explicit operator bool() const noexcept { return shared_ != nullptr; }

   private:
    friend class SampleRing;
    explicit Producer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    void count_dropped(std::uint64_t frames) noexcept {
      if (frames != 0) shared_->dropped_frames.fetch_add(frames, std::memory_order_relaxed);
    }

    std::shared_ptr<Shared> shared_;
    std::size_t cached_consumer_ = 0;
    std::size_t position_ = 0;
    std::uint64_t offered_ = 0;  // whole frames written or dropped
    bool marked_ = false;
  };

  class Consumer {
   public:
    Consumer() = default;

    // Samples readable as far as this end knows (it may be more).
    std::size_t available() const noexcept {
      return ring::used(cached_producer_, position_, shared_->capacity);
    }

    // Reads the producer's position now; answers the samples readable.
    std::size_t refresh() noexcept {
      cached_producer_ = shared_->producer.value.load(std::memory_order_acquire);
      return available();
    }

    // Copies up to out.size() samples into `out` and frees their room; answers how many.
    // Refreshes the producer's position only when what this end knows is not enough.
    std::size_t read(std::span<float> out) noexcept {
      if (available() < out.size()) refresh();
      const std::size_t count = std::min(available(), out.size());
      if (count == 0) return 0;
      const std::size_t capacity = shared_->capacity;
      const std::size_t start = ring::slot_of(position_, capacity);
      const std::size_t first = std::min(count, capacity - start);
      const float* buffer = shared_->buffer.get();
      std::copy_n(buffer + start, first, out.data());
      std::copy_n(buffer, count - first, out.data() + first);
      position_ = ring::advance(position_, count, capacity);
      shared_->consumer.value.store(position_, std::memory_order_release);
      return count;
    }

    // The frames the producer dropped since the last call; resets the count.
    std::uint64_t take_dropped_frames() noexcept {
      return shared_->dropped_frames.exchange(0, std::memory_order_relaxed);
    }

    // The producer's frame mark, once it is set.
    std::optional<FrameMark> mark() const noexcept {
      const std::uint64_t before = shared_->mark_frames.load(std::memory_order_acquire);
      if (before == kUnmarked) return std::nullopt;
      return FrameMark{before, shared_->mark_position.load(std::memory_order_relaxed)};
    }

    std::size_t capacity() const noexcept { return shared_->capacity; }
    explicit operator bool() const noexcept { return shared_ != nullptr; }

   private:
    friend class SampleRing;
    explicit Consumer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<Shared> shared_;
    std::size_t cached_producer_ = 0;
    std::size_t position_ = 0;
  };

  // Both ends of a new ring of `capacity` samples, zeroed; the only allocation.
  static std::pair<Producer, Consumer> create(std::size_t capacity) {
    auto shared = std::make_shared<Shared>(capacity);
    return {Producer(shared), Consumer(shared)};
  }
};

}  // namespace daw
