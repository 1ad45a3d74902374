#pragma once

// A ring that delays interleaved stereo audio by a number of frames. Built off the audio
// thread; the block render reads and writes it in place. A path's plug-in delay compensation
// holds 48000 frames, enough for a second of latency at 48 kHz; a plug-in slot's dry line holds
// just the slot's latency (for_frames).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace daw {

struct DelayLine {
  static constexpr std::size_t kSamples = 96000;
  // The longest delay a line holds: that of a compensation line.
  static constexpr std::uint32_t kLongestFrames = (kSamples - 2) / 2;

  DelayLine() = default;
  // A line that delays by `frames` frames at most (capped at kLongestFrames); none for 0, which
  // holds no memory and leaves what passes through it as it is.
  static DelayLine for_frames(std::uint32_t frames) {
    const std::size_t held = frames < kLongestFrames ? frames : kLongestFrames;
    return DelayLine(held == 0 ? 0 : 2 * held + 2);
  }

  std::vector<float> ring = std::vector<float>(kSamples, 0.0f);
  std::uint64_t write_index = 0;
  std::uint64_t filled = 0;  // saturates at the ring length

  // Delays `buffer` (interleaved stereo) by `frames` frames, at most the ring length less two
  // samples; the line outputs silence until it has heard that much.
  void delay(std::span<float> buffer, std::uint32_t frames) noexcept;
  // Hears `buffer` as delay() does without changing it: a path whose output comes from
  // elsewhere this block keeps the line's history.
  void feed(std::span<const float> buffer) noexcept;
  // Silences what the line will output next over `samples` samples, without moving it.
  void silence_pending(std::uint64_t samples) noexcept;
  // Forgets what the line holds without touching its memory (a removed source).
  void clear_history() noexcept {
    write_index = 0;
    filled = 0;
  }

 private:
  explicit DelayLine(std::size_t samples) : ring(samples, 0.0f) {}
};

}  // namespace daw
