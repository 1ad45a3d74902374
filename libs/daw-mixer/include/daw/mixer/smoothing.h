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

}  // namespace daw::mixer
