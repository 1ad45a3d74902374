#pragma once

// What the output callback leaves for other device threads at every period: the device
// clocks and the block it rendered. An input stream's callback pairs the block it captured
// with the output's block of the same period through it.

#include <atomic>
#include <cstdint>

namespace korvanel::runtime {

// The transport position of a rendered block's first frame and whether the transport played.
struct RenderedBlock {
  std::uint64_t position = 0;
  bool playing = false;
  bool operator==(const RenderedBlock&) const = default;
};

// Written at every callback: device clocks (0 when absent), where the transport stood when
// the callback began, and the block it rendered (both halves in one word, so a reader on
// another thread never sees the position of one block with the state of another).
struct OutputTimingCell {
  std::atomic<std::uint64_t> callback_time{0};
  std::atomic<std::uint64_t> playback_time{0};
  std::atomic<std::uint64_t> position{0};

  void store_block(RenderedBlock block) noexcept {
    block_.store((block.position << 1) | (block.playing ? 1u : 0u), std::memory_order_release);
  }
  RenderedBlock block() const noexcept {
    const std::uint64_t word = block_.load(std::memory_order_acquire);
    return {word >> 1, (word & 1u) != 0};
  }

 private:
  std::atomic<std::uint64_t> block_{0};
};

}  // namespace korvanel::runtime
