/*
 * Turns a strip's volume, trim and pan settings into the two linear gains used on its left and
 * right channels. The free helpers map NaN to 0 and limit gain and pan to fixed ranges. Each pan
 * law writes pan_left and pan_right and then calls update_targets. gain_left and gain_right are
 * recomputed only by update_targets, so a change to volume or trim takes effect only after one of
 * these methods runs.
 */
#include "daw/mixer/strip_state.h"

#include <algorithm>
#include <cmath>

namespace daw::mixer {

float gain_from_db(float db) noexcept {
  // Both NaN and minus infinity give silence. Without this check, minus infinity would reach pow
  // and rely on it returning 0.
  if (std::isnan(db) || db == -INFINITY) return 0.0f;
  return clamp_linear_gain(std::pow(10.0f, db / 20.0f));
}

float clamp_linear_gain(float gain) noexcept {
  if (std::isnan(gain)) return 0.0f;
  return std::clamp(gain, 0.0f, kMaxLinearGain);
}

float clamp_pan(float pan) noexcept {
  if (std::isnan(pan)) return 0.0f;
  return std::clamp(pan, -1.0f, 1.0f);
}

void StripState::apply_constant_power_pan() noexcept {
  // Pan in -1..1 becomes an angle in 0..pi/2. Pan 0 gives pi/4, where cos and sin are both about
  // 0.7071, so each side is about -3 dB. Pan 1 gives right 1 and left about 0.
  const float angle = (clamp_pan(pan) + 1.0f) * 0.7853982f;
  pan_left = std::cos(angle);
  pan_right = std::sin(angle);
  update_targets();
}

void StripState::apply_balance_pan() noexcept {
  const float p = clamp_pan(pan);
  // Only the side away from the pan is cut, and it falls off linearly. For example, p = 0.5 gives
  // left 0.5 and right 1.0, while centre keeps both sides at unity.
  pan_left = p > 0.0f ? 1.0f - p : 1.0f;
  pan_right = p < 0.0f ? 1.0f + p : 1.0f;
  update_targets();
}

void StripState::apply_pan_law(PanLaw law) noexcept {
  if (law == PanLaw::kBalance) {
    apply_balance_pan();
  } else {
    apply_constant_power_pan();
  }
}

void StripState::update_targets() noexcept {
  gain_left = pan_left * volume * trim;
  gain_right = pan_right * volume * trim;
}

}  // namespace daw::mixer
