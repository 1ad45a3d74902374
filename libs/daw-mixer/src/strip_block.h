#pragma once

// Steps of the block that the node strips and the buses share.

#include "daw/audio_graph/render_graph.h"
#include "daw/mixer/smoothing.h"
#include "daw/mixer/strip_state.h"

namespace daw::mixer {

// A plan generation as a strip keeps it: its low 32 bits.
inline std::uint32_t plan_identity(std::uint64_t generation) noexcept {
  return static_cast<std::uint32_t>(generation);
}

// Takes the plan's solo for a strip when the plan is new to it. The fader, pan and mute are the
// strip's own: the page's commands and automation set them on the strip, each on its frame,
// and the plan's copy of them (the compiler's) is never newer.
inline void refresh_from_plan(StripState& strip, const audio_graph::NodeParams* values) noexcept {
  if (values == nullptr || plan_identity(values->generation) == strip.plan_identity) return;
  strip.soloed = values->solo;
  strip.plan_identity = plan_identity(values->generation);
}

// Takes `from`'s running gains (and whether they were seeded) into `to`, whose values stay.
inline void take_running_gains(StripState& to, const StripState& from) noexcept {
  to.smoothed_gain_left = from.smoothed_gain_left;
  to.smoothed_gain_right = from.smoothed_gain_right;
  to.smoothed_pan_left = from.smoothed_pan_left;
  to.smoothed_pan_right = from.smoothed_pan_right;
  to.initialised = from.initialised;
}

// A strip that has not been mixed yet starts at its targets, without a ramp; one whose ramp
// stalled short of them arrives there.
inline void seed(StripState& strip, float factor, float c) noexcept {
  if (strip.initialised) {
    arrive_if_stalled(strip.smoothed_gain_left, factor * strip.gain_left, c);
    arrive_if_stalled(strip.smoothed_gain_right, factor * strip.gain_right, c);
    arrive_if_stalled(strip.smoothed_pan_left, factor * strip.pan_left, c);
    arrive_if_stalled(strip.smoothed_pan_right, factor * strip.pan_right, c);
    return;
  }
  strip.smoothed_gain_left = factor * strip.gain_left;
  strip.smoothed_gain_right = factor * strip.gain_right;
  strip.smoothed_pan_left = factor * strip.pan_left;
  strip.smoothed_pan_right = factor * strip.pan_right;
  strip.initialised = true;
}

inline bool settled_silent(const StripState& strip) noexcept {
  return strip.smoothed_gain_left == 0.0f && strip.smoothed_gain_right == 0.0f &&
         strip.smoothed_pan_left == 0.0f && strip.smoothed_pan_right == 0.0f;
}

}  // namespace daw::mixer
