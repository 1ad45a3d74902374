#pragma once

// What the output callback leaves for other device threads at every period: the device
// clocks and the block the device plays out while the next one renders. An input stream's
// callback pairs the block it captured with that one: both fill the same stretch of time,
// the input's arriving a period after it was heard.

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
// the callback began, and the block sounding now, the one the callback before rendered
// (both halves in one word, so a reader on another thread never sees the position of one
// block with the state of another). Also the longest render so far (nanoseconds on the
// steady clock, rendering callbacks only).
struct OutputTimingCell {
  std::atomic<std::uint64_t> callback_time{0};
  std::atomic<std::uint64_t> playback_time{0};
  std::atomic<std::uint64_t> position{0};
  std::atomic<std::uint64_t> worst_render_ns{0};

  void store_sounding(RenderedBlock block) noexcept {
    block_.store((block.position << 1) | (block.playing ? 1u : 0u), std::memory_order_release);
  }
  RenderedBlock sounding() const noexcept {
    const std::uint64_t word = block_.load(std::memory_order_acquire);
    return {word >> 1, (word & 1u) != 0};
  }

 private:
  std::atomic<std::uint64_t> block_{0};
};

}  // namespace korvanel::runtime
