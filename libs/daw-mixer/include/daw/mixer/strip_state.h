#pragma once

// The fader state of one mixer strip (a node, a return or folder bus, the master): the values
// the control side sets, the targets they give and the smoothed gains the block render moves
// towards them. The setters here keep non-finite input away from the audio: a NaN gain or
// trim is silence, +inf is the top of the range, a NaN pan is centre.

#include <cstdint>

namespace daw::mixer {

// Engine gains stay within 0..4 (about +12 dB).
inline constexpr float kMaxLinearGain = 4.0f;

// Linear gain of a decibel value, computed in single precision: -inf and NaN give 0, +inf
// and everything above +12 dB give 4.
float gain_from_db(float db) noexcept;
// A linear gain limited to 0..4; NaN gives 0.
float clamp_linear_gain(float gain) noexcept;
// A pan limited to -1..1; NaN gives 0 (centre).
float clamp_pan(float pan) noexcept;

enum class PanLaw : std::uint8_t {
  kConstantPower = 0,  // track nodes: cos/sin over a quarter circle
  kBalance = 1,        // master, return and folder buses: the far side is attenuated
};

struct StripState {
  std::uint32_t solo_stamp = 0;  // the mixer's solo generation when solo was last set
  // The generation (its low 32 bits) of the plan whose solo the strip last took: a strip only
  // tells it apart from the next plan's.
  std::uint32_t plan_identity = 0;
  float volume = 1.0f;              // linear, 0..4
  float trim = 1.0f;                // linear, 0..4
  float pan = 0.0f;                 // -1..1
  float gain_left = 1.0f;           // targets: pan factor × volume × trim
  float gain_right = 1.0f;
  // A fresh strip keeps unity (not the 0.7071 of centre) until a pan is first applied.
  float pan_left = 1.0f;
  float pan_right = 1.0f;
  float smoothed_gain_left = 1.0f;  // running post-fader gains
  float smoothed_gain_right = 1.0f;
  float smoothed_pan_left = 1.0f;  // running pre-fader gains, for pre-fader sends
  float smoothed_pan_right = 1.0f;
  bool muted = false;
  bool soloed = false;
  bool initialised = false;  // the smoothed values have been seeded
  // A node linked to a track plays the track's record (`home`, the track's id); its own entry
  // keeps only the running gains of its pass. The block reads the link here rather than
  // looking the node's key up.
  bool linked = false;
  std::uint64_t home = 0;

  // Recomputes the pan factors from `pan` by the law, then both targets.
  void apply_constant_power_pan() noexcept;
  void apply_balance_pan() noexcept;
  void apply_pan_law(PanLaw law) noexcept;
  void update_targets() noexcept;
  // Whether a node strip's pan factors still are the fresh 1 and 1, which the constant-power
  // law never gives: no value has reached the strip through its law yet.
  bool fresh_pan() const noexcept { return pan_left == 1.0f && pan_right == 1.0f; }

  bool operator==(const StripState&) const = default;
};
// Every node's strip is read and written in each block: one cache line at most.
static_assert(sizeof(StripState) <= 64);

}  // namespace daw::mixer
