/*
 * Smooths interleaved stereo blocks across transport jumps and stops. It keeps the last output
 * frame and the frame position expected next. When a block starts anywhere else, crossfade_in
 * blends from that remembered frame into the new audio. process_stopping also fades the block out
 * along a half cosine and silences the rest. The skip methods advance the same state without
 * touching audio.
 */
#include "daw/mixer/transport_declick.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace daw::mixer {

void TransportDeclick::crossfade_in(std::uint64_t start, std::span<float> block) const noexcept {
  // There is no blend before any state exists, or when the block continues exactly where the last
  // one ended.
  if (!last_valid_ || expected_ == start) return;
  const std::size_t frames = block.size() / 2;
  const std::size_t m = std::min<std::size_t>(frames, kCrossfadeFrames);
  for (std::size_t i = 0; i < m; ++i) {
    // The weight on new audio runs from 0 to (m-1)/m. For example, with m = 4 the weights are 0,
    // 0.25, 0.5 and 0.75.
    const float g = static_cast<float>(i) / static_cast<float>(m);
    block[2 * i] = (1.0f - g) * last_left_ + g * block[2 * i];
    block[2 * i + 1] = (1.0f - g) * last_right_ + g * block[2 * i + 1];
  }
}

void TransportDeclick::process_playing(std::uint64_t start, std::span<float> block) noexcept {
  // A block with less than one full frame is left as it is, and no state is updated.
  if (block.size() < 2) return;
  crossfade_in(start, block);
  const std::size_t frames = block.size() / 2;
  last_left_ = block[2 * frames - 2];
  last_right_ = block[2 * frames - 1];
  expected_ = start + frames;
  last_valid_ = true;
}

void TransportDeclick::process_stopping(std::uint64_t start, std::span<float> block) noexcept {
  if (block.size() < 2) return;
  crossfade_in(start, block);
  const std::size_t frames = block.size() / 2;
  const std::size_t k = std::min<std::size_t>(frames, kFadeOutFrames);
  for (std::size_t j = 0; j < k; ++j) {
    // Using j+1 makes the last faded frame reach pi. For example, with k = 4 the gains are about
    // 0.854, 0.5, 0.146 and 0.
    const double phase = static_cast<double>(j + 1) / static_cast<double>(k) * std::numbers::pi;
    const auto g = static_cast<float>(0.5 + 0.5 * std::cos(phase));
    block[2 * j] *= g;
    block[2 * j + 1] *= g;
  }
  // The cosine at pi is not exactly 0 in floating point; the fade must end in silence.
  block[2 * k - 2] = 0.0f;
  block[2 * k - 1] = 0.0f;
  std::fill(block.begin() + static_cast<std::ptrdiff_t>(2 * k), block.end(), 0.0f);
  last_left_ = 0.0f;
  last_right_ = 0.0f;
  // Clearing the expected position while keeping a silent last frame makes the next block fade in
  // from silence, whatever its start.
  expected_.reset();
  last_valid_ = true;
}

void TransportDeclick::skip_playing(std::uint64_t start, std::uint64_t frames) noexcept {
  // Keeps the position continuous, so a block at start+frames plays with no blend, while a jump
  // blends up from silence.
  expected_ = start + frames;
  last_left_ = 0.0f;
  last_right_ = 0.0f;
  last_valid_ = true;
}

void TransportDeclick::skip_stopping() noexcept {
  expected_.reset();
  last_left_ = 0.0f;
  last_right_ = 0.0f;
  last_valid_ = true;
}

}  // namespace daw::mixer
