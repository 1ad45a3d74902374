#include "korvanel/audio/clip/source_time_compiler.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/saturating.h"

namespace korvanel::audio::clip {
namespace {

using daw::audio_graph::SourceTimeMap;
using daw::audio_graph::SourceTimeSegment;

bool strictly_inside(double beat, double length_beats) {
  return beat > 0.0 && beat < length_beats;
}

// Nearest whole sample, halves away from zero; NaN and negative positions are sample 0.
std::uint64_t whole_sample(double position) {
  return daw::saturating_cast<std::uint64_t>(std::round(position));
}

}  // namespace

std::optional<std::vector<WarpAnchor>> warp_anchors(const project::AudioClipWarp& warp,
                                                    const WarpPlacement& placement) {
  const auto playback_rate = static_cast<double>(placement.playback_rate);
  switch (warp.mode) {
    case project::WarpMode::off:
      return std::nullopt;
    case project::WarpMode::follow: {
      if (!warp.source_bpm) return std::nullopt;
      const double source_bpm = *warp.source_bpm;
      if (!std::isfinite(source_bpm) || !(source_bpm > 0.0)) return std::nullopt;
      const auto offset = static_cast<double>(placement.source_offset);
      return std::vector<WarpAnchor>{
          {0.0, offset},
          {placement.length_beats,
           offset + playback_rate * 60.0 / source_bpm * placement.length_beats}};
    }
    case project::WarpMode::markers: {
      if (!warp.markers || warp.markers->size() < 2) return std::nullopt;
      const double beat_offset = warp.marker_beat_offset.value_or(0.0);
      const auto source_rate = static_cast<double>(placement.source_rate);
      std::vector<WarpAnchor> anchors;
      anchors.reserve(warp.markers->size());
      for (const project::AudioWarpMarker& marker : *warp.markers) {
        anchors.push_back({marker.beat + beat_offset,
                           static_cast<double>(marker.source_frame) * playback_rate / source_rate});
      }
      return anchors;
    }
  }
  return std::nullopt;
}

std::vector<double> clip_breakpoints(std::span<const WarpAnchor> anchors,
                                     const daw::TempoMap& tempo_map, double start_beat,
                                     double length_beats) {
  std::vector<double> beats{0.0, length_beats};
  for (const WarpAnchor& anchor : anchors) {
    if (strictly_inside(anchor.beat, length_beats)) beats.push_back(anchor.beat);
  }
  for (const daw::TempoPoint& point : tempo_map.points()) {
    const double beat = point.beat - start_beat;
    if (strictly_inside(beat, length_beats)) beats.push_back(beat);
  }
  std::vector<double> ramp_positions;
  tempo_map.ramp_subdivisions(start_beat, start_beat + length_beats, kRampStepQuarters,
                              ramp_positions);
  for (const double position : ramp_positions) {
    const double beat = position - start_beat;
    if (strictly_inside(beat, length_beats)) beats.push_back(beat);
  }

  std::sort(beats.begin(), beats.end());
  std::vector<double> kept;
  kept.reserve(beats.size());
  for (const double beat : beats) {
    if (!kept.empty() && beat - kept.back() < kBreakpointMergeQuarters) continue;
    kept.push_back(beat);
  }
  return kept;
}

double anchor_source_position(std::span<const WarpAnchor> anchors, double beat) {
  if (anchors.size() < 2) daw::fatal("anchor_source_position needs two anchors");
  // The span starts one before the first anchor above the beat; the end spans continue
  // outward. The list is searched in order, as given.
  std::size_t above = 0;
  while (above < anchors.size() && !(anchors[above].beat > beat))
    ++above;
  const std::size_t first = std::clamp<std::size_t>(above, 1, anchors.size() - 1) - 1;
  const WarpAnchor& from = anchors[first];
  const WarpAnchor& to = anchors[first + 1];
  return from.source_frame +
         (to.source_frame - from.source_frame) * (beat - from.beat) / (to.beat - from.beat);
}

std::optional<std::vector<SourceTimeSegment>> source_time_segments(
    std::span<const WarpAnchor> anchors, std::span<const double> breakpoints,
    const daw::TempoMap& tempo_map, double start_beat, std::uint32_t playback_rate) {
  const auto rate_hz = static_cast<double>(playback_rate);
  std::vector<SourceTimeSegment> segments;
  if (breakpoints.size() > 1) segments.reserve(breakpoints.size() - 1);
  for (std::size_t i = 0; i + 1 < breakpoints.size(); ++i) {
    const double a = breakpoints[i];
    const double b = breakpoints[i + 1];
    const double ta = tempo_map.quarters_to_seconds(start_beat + a) * rate_hz;
    const double tb = tempo_map.quarters_to_seconds(start_beat + b) * rate_hz;
    // After the first segment every start is the previous end, so the map stays contiguous
    // whatever the rounding did.
    const std::uint64_t start = segments.empty() ? whole_sample(ta) : segments.back().timeline_end;
    const std::uint64_t end = whole_sample(tb);
    if (start >= end) continue;

    const double sa = anchor_source_position(anchors, a);
    const double sb = anchor_source_position(anchors, b);
    const double rate = (sb - sa) / (tb - ta);
    if (!std::isfinite(rate) || !(rate > 0.0)) return std::nullopt;
    // The source start follows the whole-sample start, not the exact timeline position.
    const double source_start = sa + (static_cast<double>(start) - ta) * rate;
    segments.push_back(SourceTimeSegment{start, end, source_start, rate});
  }
  return segments;
}

std::optional<SourceTimeMap> compile_source_time_map(const project::AudioClipWarp* warp,
                                                     const WarpPlacement& placement,
                                                     const daw::TempoMap& tempo_map) {
  if (warp == nullptr || warp->mode == project::WarpMode::off) return std::nullopt;
  if (placement.playback_rate == 0 || placement.source_rate == 0) return std::nullopt;
  if (!std::isfinite(placement.length_beats) || !(placement.length_beats > 0.0)) {
    return std::nullopt;
  }

  const std::optional<std::vector<WarpAnchor>> anchors = warp_anchors(*warp, placement);
  if (!anchors) return std::nullopt;
  const std::vector<double> breakpoints =
      clip_breakpoints(*anchors, tempo_map, placement.start_beat, placement.length_beats);
  std::optional<std::vector<SourceTimeSegment>> segments = source_time_segments(
      *anchors, breakpoints, tempo_map, placement.start_beat, placement.playback_rate);
  if (!segments) return std::nullopt;

  auto map = SourceTimeMap::validate(std::move(*segments));
  if (!map) return std::nullopt;
  return std::move(*map);
}

}  // namespace korvanel::audio::clip
