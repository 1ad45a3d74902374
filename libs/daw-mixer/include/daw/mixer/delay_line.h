#pragma once

// The ring of one path's plug-in delay compensation: 48000 interleaved stereo frames, enough
// for a second of latency at 48 kHz. Built off the audio thread; the block render reads and
// writes it in place.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace daw::mixer {

struct DelayLine {
  static constexpr std::size_t kSamples = 96000;

  std::vector<float> ring = std::vector<float>(kSamples, 0.0f);
  std::uint64_t write_index = 0;
  std::uint64_t filled = 0;  // saturates at the ring length

  // Delays `buffer` (interleaved stereo) by `frames` frames, at most the ring length less two
  // samples; the line outputs silence until it has heard that much.
  void delay(std::span<float> buffer, std::uint32_t frames) noexcept;
  // Silences what the line will output next over `samples` samples, without moving it.
  void silence_pending(std::uint64_t samples) noexcept;
  // Forgets what the line holds without touching its memory (a removed source).
  void clear_history() noexcept {
    write_index = 0;
    filled = 0;
  }
};

}  // namespace daw::mixer
