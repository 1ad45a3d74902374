// The cubic converter's inner loop: the degree-3 polynomial through the four input frames
// around each output position (Lagrange form), evaluated at the position's fraction.

#include "resampler_kernels.h"

namespace daw::audio_graph::resampler_kernels {

std::size_t run_cubic(const InputWindow& window, Position& position, const Step& step, float* out,
                      std::size_t limit) {
  const double to_fraction = 1.0 / static_cast<double>(step.den);
  std::size_t written = 0;
  while (written < limit && position.index + kCubicTapsAfter < window.end) {
    // Frames index − 1, index, index + 1, index + 2 of the window.
    const float* y = window.frames + 2 * (position.index - kCubicTapsBefore - window.first);
    const auto t = static_cast<float>(static_cast<double>(position.phase) * to_fraction);
    const float tp1 = t + 1.0f;
    const float tm1 = t - 1.0f;
    const float tm2 = t - 2.0f;
    const float w0 = -t * tm1 * tm2 * (1.0f / 6.0f);
    const float w1 = tp1 * tm1 * tm2 * 0.5f;
    const float w2 = -tp1 * t * tm2 * 0.5f;
    const float w3 = tp1 * t * tm1 * (1.0f / 6.0f);
    out[2 * written] = w0 * y[0] + w1 * y[2] + w2 * y[4] + w3 * y[6];
    out[2 * written + 1] = w0 * y[1] + w1 * y[3] + w2 * y[5] + w3 * y[7];
    ++written;
    advance(position, step);
  }
  return written;
}

}  // namespace daw::audio_graph::resampler_kernels
