#pragma once

// Turns a warped clip into a source-time map: warp anchors tie clip beats to source frames,
// the project tempo map ties clip beats to timeline samples, and the map joins the two as
// linear segments from timeline samples to source frames. Every function is pure; a warp
// that cannot be honoured gives no map and the clip plays unwarped.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daw/audio_graph/source_time_map.h"
#include "daw/core/tempo_map.h"
#include "korvanel/project/audio_clip_warp.h"

namespace korvanel::audio::clip {

// Ramps are cut at least this often (quarters), which bounds the error of a linear segment
// against a changing tempo.
inline constexpr double kRampStepQuarters = 0.25;
// Breakpoints closer than this (quarters) to the one before are the same breakpoint.
inline constexpr double kBreakpointMergeQuarters = 1e-9;

// A clip beat (from the clip start) tied to a source frame at the playback rate.
struct WarpAnchor {
  double beat = 0.0;
  double source_frame = 0.0;
  bool operator==(const WarpAnchor&) const = default;
};

// Where the clip lies and the rates its audio is counted at.
struct WarpPlacement {
  double start_beat = 0.0;
  double length_beats = 0.0;
  // The frame that plays at the clip start; only "follow" uses it.
  std::int64_t source_offset = 0;
  // The audio file's own rate (marker frames count at it).
  std::uint32_t source_rate = 0;
  // The rate the clip plays at; source frames of the map count at it.
  std::uint32_t playback_rate = 0;
};

// The anchors of a warp record, in list order; none when the mode is "off", "follow" has no
// finite tempo above 0 or "markers" holds fewer than two markers. The rates must be above 0.
std::optional<std::vector<WarpAnchor>> warp_anchors(const project::AudioClipWarp& warp,
                                                    const WarpPlacement& placement);

// The clip beats at which the map may change slope: the clip's ends, the anchors, the tempo
// points and the pieces of every tempo ramp, sorted, with near-duplicates merged.
std::vector<double> clip_breakpoints(std::span<const WarpAnchor> anchors,
                                     const daw::TempoMap& tempo_map, double start_beat,
                                     double length_beats);

// The source frame at a clip beat: linear between the anchors around it, the first and the
// last span continued outside them. Needs at least two anchors.
double anchor_source_position(std::span<const WarpAnchor> anchors, double beat);

// One segment per pair of breakpoints that covers at least one whole sample, with the
// segment starts on whole samples and each segment starting where the previous one ends.
// None when a pair gives a rate that is not finite or not above 0.
std::optional<std::vector<daw::audio_graph::SourceTimeSegment>> source_time_segments(
    std::span<const WarpAnchor> anchors, std::span<const double> breakpoints,
    const daw::TempoMap& tempo_map, double start_beat, std::uint32_t playback_rate);

// The whole compile of one clip's map; none when the clip is not warped or its warp is
// unusable (the caller then plays it unwarped).
std::optional<daw::audio_graph::SourceTimeMap> compile_source_time_map(
    const project::AudioClipWarp* warp, const WarpPlacement& placement,
    const daw::TempoMap& tempo_map);

}  // namespace korvanel::audio::clip
