#pragma once

// The small stereo loops of the block, over pointers the caller guarantees apart (a strip's
// input is never its own destination), so that the compiler vectorises them.

#include <cstddef>

namespace daw::mixer {

// destination[2j] += left × source[2j], destination[2j + 1] += right × source[2j + 1].
inline void add_scaled_stereo(float* __restrict destination, const float* __restrict source,
                              std::size_t frames, float left, float right) noexcept {
  for (std::size_t j = 0; j < frames; ++j) {
    destination[2 * j] += left * source[2 * j];
    destination[2 * j + 1] += right * source[2 * j + 1];
  }
}

// The same with the factors on the other side of the product (the sends' form).
inline void add_stereo_scaled(float* __restrict destination, const float* __restrict source,
                              std::size_t frames, float left, float right) noexcept {
  for (std::size_t j = 0; j < frames; ++j) {
    destination[2 * j] += source[2 * j] * left;
    destination[2 * j + 1] += source[2 * j + 1] * right;
  }
}

// destination[i] += source[i].
inline void accumulate(float* __restrict destination, const float* __restrict source,
                       std::size_t samples) noexcept {
  for (std::size_t i = 0; i < samples; ++i) destination[i] += source[i];
}

}  // namespace daw::mixer
