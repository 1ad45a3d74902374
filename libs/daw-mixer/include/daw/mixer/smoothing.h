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

// One step of `value` toward `target`; snaps when closer than 1e-6, or when the step is too
// small to move the value at all: near a target of 1 that happens 7e-6 short of it (half the
// float spacing there over the coefficient), and the value would stay short for good.
inline void smooth_step(float& value, float target, float c) noexcept {
  const float distance = target - value;
  const float next = value + c * distance;
  value = std::fabs(distance) < 1e-6f || next == value ? target : next;
}

}  // namespace daw::mixer
