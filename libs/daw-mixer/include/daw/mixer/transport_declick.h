#pragma once

// Keeps sources that play only while the transport runs (clips, the metronome) from clicking
// when playback starts, stops or jumps: a block that does not continue the previous one ramps
// in from the last frame heard, and the first block after a stop fades out. Audio thread
// only; works in place and allocates nothing.

#include <cstdint>
#include <optional>
#include <span>

namespace daw::mixer {

class TransportDeclick {
 public:
  // Frames over which a discontinuity is crossfaded, and over which a stop fades out.
  static constexpr std::uint64_t kCrossfadeFrames = 64;
  static constexpr std::uint64_t kFadeOutFrames = 256;

  // For a block rendered while playing, starting at `start`.
  void process_playing(std::uint64_t start, std::span<float> block) noexcept;
  // For the block rendered in the first callback after the transport stopped.
  void process_stopping(std::uint64_t start, std::span<float> block) noexcept;
  // For a source skipped as silent: as if silence had been played (playing) or the fade had
  // ended (stopping).
  void skip_playing(std::uint64_t start, std::uint64_t frames) noexcept;
  void skip_stopping() noexcept;

  std::optional<std::uint64_t> expected_position() const noexcept { return expected_; }
  bool last_valid() const noexcept { return last_valid_; }
  float last_left() const noexcept { return last_left_; }
  float last_right() const noexcept { return last_right_; }

 private:
  void crossfade_in(std::uint64_t start, std::span<float> block) const noexcept;

  std::optional<std::uint64_t> expected_;
  float last_left_ = 0.0f;
  float last_right_ = 0.0f;
  bool last_valid_ = false;
};

}  // namespace daw::mixer
