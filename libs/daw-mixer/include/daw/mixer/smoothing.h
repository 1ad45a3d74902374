#pragma once

// The one-pole smoothing every moving gain of the mixer follows (a 5 ms time constant).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "daw/mixer/mixer_parts.h"
#include "daw/mixer/strip_state.h"

namespace daw::mixer {

// 1 - exp(-1 / (rate × 0.005)), in single precision.
inline float smoothing_coefficient(std::uint32_t sample_rate) noexcept {
  return 1.0f - std::exp(-1.0f / (static_cast<float>(sample_rate) * 0.005f));
}

// One step of `value` toward `target`; snaps when closer than 1e-6.
inline void smooth_step(float& value, float target, float c) noexcept {
  const float distance = target - value;
  value = std::fabs(distance) < 1e-6f ? target : value + c * distance;
}

// A ramp that a step no longer moves has arrived. Near a target of 1 a step of the curve gets
// smaller than half the float spacing 7e-6 short of it, above the snap of `smooth_step`, and the
// value would stay short for good (a strip never settled again, the master never back at
// unity). Checked once a block, at its start, rather than in every step of the ramps' loops.
inline void arrive_if_stalled(float& value, float target, float c) noexcept {
  if (value != target && value + c * (target - value) == value) value = target;
}

}  // namespace daw::mixer
