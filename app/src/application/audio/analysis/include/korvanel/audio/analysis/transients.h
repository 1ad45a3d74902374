#pragma once

// Finding sharp attacks (note onsets, drum hits) in decoded audio, in three stages: an onset
// curve (the peak of both channels per 5 ms hop and its rise from the previous hop), peak
// picking on that curve (an adaptive threshold and a minimum spacing of 50 ms), and the
// analysis that maps a user sensitivity to the threshold and caps the result.
//
// Pure computation over interleaved stereo floats the caller owns (a trailing odd sample is
// ignored). Nothing fails: degenerate input gives an empty result. Float widths follow the
// definitions exactly; the documented examples depend on them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "korvanel/audio/analysis/analysis_records.h"

namespace korvanel::audio::analysis {

struct OnsetCurve {
  std::vector<float> values;  // one per hop; values[0] is always 0
  std::uint64_t hop = 1;      // frames per hop, set also when `values` is empty
  bool operator==(const OnsetCurve&) const = default;
};

struct TransientPeak {
  std::uint64_t frame = 0;  // first frame of the peak's hop, from the region start
  float strength = 0.0f;    // the onset value there
  bool operator==(const TransientPeak&) const = default;
};

// Frames per hop: rate x 0.005 in float, truncated, at least 1 (240 at 48 kHz, 220 at
// 44.1 kHz).
std::uint64_t onset_hop(std::uint32_t sample_rate);

OnsetCurve transient_envelope(std::span<const float> samples, std::uint64_t start_frame,
                              std::optional<std::uint64_t> frame_count, std::uint32_t sample_rate);

// Transients in ascending frame order. `multiplier` scales the mean onset value into the
// threshold (never below 0.01).
std::vector<TransientPeak> pick_transients(std::span<const float> samples,
                                           std::uint64_t start_frame,
                                           std::optional<std::uint64_t> frame_count,
                                           std::uint32_t sample_rate, float multiplier);

// The same over a curve already built for the same region and rate.
std::vector<TransientPeak> pick_transients_from_curve(const OnsetCurve& curve,
                                                      std::uint32_t sample_rate, float multiplier);

// The whole buffer at a sensitivity (not finite: 0.5; else clamped to 0..1; higher finds
// more), keeping the `max_count` strongest in time order when more are found.
TransientAnalysis analyze_transients(std::span<const float> samples, std::uint32_t sample_rate,
                                     double sensitivity, std::uint64_t max_count);

}  // namespace korvanel::audio::analysis
