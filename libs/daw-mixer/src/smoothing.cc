/*
 * Mixes an interleaved stereo source into a destination through one send, ramping each channel's
 * gain toward the send's target.
 */
#include "daw/mixer/smoothing.h"

#include "mix_kernels.h"

namespace daw::mixer {

void sum_smoothed(std::span<float> destination, std::span<const float> source,
                  std::size_t frames, const StripState& strip, const SendEntry& send,
                  float start_left, float start_right, float c, float factor) noexcept {
  if (frames == 0) return;
  const float g = send.gain * send.trim;
  // Post-fader sends follow the strip's gain pair, pre-fader ones its pan pair; both targets also
  // scale by factor and the send gain.
  const float pair_left = send.post_fader ? strip.gain_left : strip.pan_left;
  const float pair_right = send.post_fader ? strip.gain_right : strip.pan_right;
  const float target_left = factor * g * pair_left;
  const float target_right = factor * g * pair_right;
  float left = g * start_left;
  float right = g * start_right;
  // Exact comparison: with gain 0.5, trim 1 and start 1 on both sides against targets of 0.5, no
  // ramp runs.
  if (left == target_left && right == target_right) {
    // Settled: a plain scaled sum.
    add_stereo_scaled(destination.data(), source.data(), frames, left, right);
    return;
  }
  for (std::size_t j = 0; j < frames; ++j) {
    smooth_step(left, target_left, c);
    smooth_step(right, target_right, c);
    // Frame j holds left at 2j and right at 2j+1.
    destination[2 * j] += source[2 * j] * left;
    destination[2 * j + 1] += source[2 * j + 1] * right;
  }
}

}  // namespace daw::mixer
