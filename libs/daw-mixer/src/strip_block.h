#pragma once

// Steps of the block that the node strips and the buses share.

#include "daw/audio_graph/render_graph.h"
#include "daw/mixer/strip_state.h"

namespace daw::mixer {

// A plan generation as a strip keeps it: its low 32 bits.
inline std::uint32_t plan_identity(std::uint64_t generation) noexcept {
  return static_cast<std::uint32_t>(generation);
}

// Takes the plan's values for a strip when they are new to it (a plan with a new identity).
// Values that bring a node strip neither another gain nor another pan (a solo, a mute) are
// no pan applied to it: a fresh strip keeps its unity pan factors.
inline void refresh_from_plan(StripState& strip, const audio_graph::NodeParams* values) noexcept {
  if (values == nullptr || plan_identity(values->generation) == strip.plan_identity) return;
  // Fader, pan and mute only from a plan whose stamp set them: a stamp of something else
  // carries the compiler's copy, which the strip's live values (automation on its frames, the
  // page's unstamped sets) have moved past.
  const bool takes_fader = values->fader_generation != strip.fader_identity;
  const bool moves_fader =
      takes_fader && (values->gain != strip.volume || values->pan != strip.pan);
  if (takes_fader) {
    strip.volume = values->gain;
    strip.pan = values->pan;
    strip.fader_identity = values->fader_generation;
  }
  if (values->mute_generation != strip.mute_identity) {
    strip.muted = values->mute;
    strip.mute_identity = values->mute_generation;
  }
  strip.soloed = values->solo;
  if (values->fixed) {
    strip.apply_balance_pan();
  } else if (moves_fader || !strip.fresh_pan()) {
    strip.apply_constant_power_pan();
  } else {
    strip.update_targets();
  }
  strip.plan_identity = plan_identity(values->generation);
}

// A strip that has not been mixed yet starts at its targets, without a ramp.
inline void seed(StripState& strip, float factor) noexcept {
  if (strip.initialised) return;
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
