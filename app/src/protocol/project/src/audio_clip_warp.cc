#include "korvanel/project/audio_clip_warp.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace korvanel::project {

namespace {

// The highest material tempo a warp may claim.
constexpr double kMaxSourceBpm = 999.0;

template <typename Keep>
void keep_value_if(std::optional<double>& value, Keep keep) {
  if (value && !keep(*value)) value.reset();
}

// Markers that can pin the clip: usable ids and beats, sorted by frame, frames and beats
// rising strictly, every id once.
std::vector<AudioWarpMarker> clean_markers(std::vector<AudioWarpMarker> markers) {
  std::erase_if(markers, [](const AudioWarpMarker& marker) {
    return marker.id.empty() || !std::isfinite(marker.beat) || marker.beat < 0.0;
  });
  std::stable_sort(markers.begin(), markers.end(),
                   [](const AudioWarpMarker& a, const AudioWarpMarker& b) {
                     return a.source_frame < b.source_frame;
                   });
  std::vector<AudioWarpMarker> kept;
  kept.reserve(markers.size());
  // Every id met counts, also that of a marker dropped for its order, so a later duplicate
  // can never take the place of the first.
  std::unordered_set<std::string_view> met;
  for (const AudioWarpMarker& marker : markers) {
    const bool first_of_id = met.insert(marker.id).second;
    const bool rising = kept.empty() || (marker.source_frame > kept.back().source_frame &&
                                         marker.beat > kept.back().beat);
    if (first_of_id && rising) kept.push_back(marker);
  }
  return kept;
}

}  // namespace

void AudioClipWarp::normalize() {
  keep_value_if(source_bpm,
                [](double bpm) { return std::isfinite(bpm) && bpm > 0.0 && bpm <= kMaxSourceBpm; });
  keep_value_if(source_bpm_confidence, [](double confidence) {
    return std::isfinite(confidence) && confidence >= 0.0 && confidence <= 1.0;
  });
  keep_value_if(marker_beat_offset, [](double offset) { return std::isfinite(offset); });
  if (markers) markers = clean_markers(std::move(*markers));

  if (mode == WarpMode::markers && (!markers || markers->size() < 2)) mode = WarpMode::follow;
  if (mode == WarpMode::follow && !source_bpm) mode = WarpMode::off;
}

WarpMode effective_warp_mode(const std::optional<AudioClipWarp>& warp) {
  if (!warp) return WarpMode::off;
  switch (warp->mode) {
    case WarpMode::off:
      return WarpMode::off;
    case WarpMode::follow: {
      const bool usable_tempo =
          warp->source_bpm && std::isfinite(*warp->source_bpm) && *warp->source_bpm > 0.0;
      return usable_tempo ? WarpMode::follow : WarpMode::off;
    }
    case WarpMode::markers:
      // One marker pins nothing to stretch between.
      return warp->markers && warp->markers->size() >= 2 ? WarpMode::markers : WarpMode::off;
  }
  return WarpMode::off;
}

}  // namespace korvanel::project
