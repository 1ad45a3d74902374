// Load normalization of a project model: each step brings one part of a loaded document into
// the form the rest of the system accepts. Nothing here fails; unusable values are cleared or
// dropped (dropped tempo points with a log line).
//
// Clip-list entries may be shared with other copies of the document. An entry is made this
// project's own (copied when shared) only when a step actually changes something in it, so
// that a clean document keeps sharing its entries; the values are the same either way.

#include <cmath>
#include <cstddef>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "daw/core/diagnostic_text.h"
#include "daw/core/log.h"
#include "daw/core/number_text.h"
#include "daw/core/saturating.h"
#include "daw/core/tempo_map.h"
#include "daw/core/time_signature_map.h"
#include "daw/core/utf8.h"
#include "korvanel/project/project.h"

namespace korvanel::project {

namespace {

// The mixer strip id the master bus is known by in output routes, whatever its own id.
constexpr std::string_view kMasterStripId = "__master__";

// The warp of one entry's clips, normalized; the entry is copied only when a warp changes.
void normalize_entry_warps(SharedRecord<ArrangementClipsForTrack>& entry) {
  // Read through the handle every time: once `mutate()` has copied the entry, the old one
  // belongs to the other holders alone and may go away with them.
  for (std::size_t i = 0; i < entry->audio_clips.size(); ++i) {
    const std::optional<AudioClipWarp>& current = entry->audio_clips[i].warp;
    if (!current) continue;
    AudioClipWarp warp = *current;
    warp.normalize();
    // A kept value is never NaN, so equality means nothing changed.
    if (warp == *current) continue;
    entry.mutate().audio_clips[i].warp = std::move(warp);
  }
}

struct ClipSpan {
  double start = 0.0;
  double end = 0.0;
  double length() const { return end - start; }
};

// The entry's crossfades that join two overlapping clips of the entry, the earlier clip on
// the left, each pair once, every length within what the overlap allows.
std::vector<AudioClipCrossfade> usable_crossfades(const ArrangementClipsForTrack& entry) {
  std::vector<AudioClipCrossfade> kept;
  if (entry.audio_clips.empty()) return kept;

  // A later clip with the same id replaces an earlier one.
  std::unordered_map<std::string_view, ClipSpan> spans;
  for (const AudioClip& clip : entry.audio_clips) {
    spans[clip.id] = ClipSpan{clip.start_beat, clip.start_beat + clip.length_beats};
  }
  // (left id, right id) after the swap; the views point into the entry's own crossfades.
  std::set<std::pair<std::string_view, std::string_view>> pairs;

  for (const AudioClipCrossfade& original : entry.audio_crossfades) {
    const auto left_found = spans.find(original.left_clip_id);
    const auto right_found = spans.find(original.right_clip_id);
    if (left_found == spans.end() || right_found == spans.end()) continue;
    if (original.left_clip_id == original.right_clip_id) continue;

    std::string_view left_id = original.left_clip_id;
    std::string_view right_id = original.right_clip_id;
    ClipSpan left = left_found->second;
    ClipSpan right = right_found->second;
    // The clip that starts first is the left one.
    const bool swapped = left.start > right.start;
    if (swapped) {
      std::swap(left_id, right_id);
      std::swap(left, right);
    }
    // fmin passes over a NaN operand.
    const double overlap = std::fmin(left.end, right.end) - right.start;
    const double longest = std::fmin(std::fmin(overlap, left.length()), right.length());
    if (!std::isfinite(longest) || !(longest > 0.0)) continue;
    if (!pairs.emplace(left_id, right_id).second) continue;

    AudioClipCrossfade crossfade = original;
    if (swapped) std::swap(crossfade.left_clip_id, crossfade.right_clip_id);
    if (!std::isfinite(crossfade.length_beats) || !(crossfade.length_beats > 0.0) ||
        crossfade.length_beats > longest) {
      crossfade.length_beats = longest;
    }
    kept.push_back(std::move(crossfade));
  }
  return kept;
}

}  // namespace

void ProjectModel::normalize_tempo_and_meter_maps() {
  // The normalizer leaves these out; each gets its line so that a changed timing is traced.
  for (const TempoPoint& point : tempo_map) {
    if (std::isnan(point.beat)) {
      daw::log_line("[project] ", "tempo point " + daw::quote_diagnostic_text(point.id) +
                                      " dropped: its beat is not a number");
    } else if (!daw::is_usable_bpm(point.bpm)) {
      daw::log_line("[project] ", "tempo point " + daw::quote_diagnostic_text(point.id) +
                                      " at beat " + daw::number_text(point.beat) +
                                      " dropped: tempo " + daw::number_text(point.bpm) +
                                      " is not a positive number");
    }
  }
  tempo_map = daw::normalize_tempo_points(tempo_map, static_cast<double>(bpm));
  time_signature_map = daw::normalize_time_signature_points(
      time_signature_map, time_signature.numerator, time_signature.denominator);
  // Both lists hold at least their anchor point now; the root follows the first points.
  bpm = daw::saturating_narrow(tempo_map.front().bpm);
  time_signature = {time_signature_map.front().numerator, time_signature_map.front().denominator};
}

void ProjectModel::normalize_audio_clip_warps() {
  for (Arrangement& arrangement : arrangements) {
    for (SharedRecord<ArrangementClipsForTrack>& entry : arrangement.clips_by_track) {
      normalize_entry_warps(entry);
    }
  }
}

void ProjectModel::prune_audio_crossfades() {
  for (Arrangement& arrangement : arrangements) {
    for (SharedRecord<ArrangementClipsForTrack>& entry : arrangement.clips_by_track) {
      if (entry->audio_crossfades.empty()) continue;
      std::vector<AudioClipCrossfade> kept = usable_crossfades(*entry);
      // Kept lengths are never NaN, so equality means nothing changed.
      if (kept == entry->audio_crossfades) continue;
      entry.mutate().audio_crossfades = std::move(kept);
    }
  }
}

void ProjectModel::prune_stale_output_routes() {
  // MIDI tracks have no mixer strip.
  std::unordered_set<std::string_view> strips{kMasterStripId};
  for (const Track& track : tracks) {
    if (!std::holds_alternative<MidiTrack>(track)) strips.insert(track_id(track));
  }
  for (const FolderBusTrack& bus : folder_buses) {
    strips.insert(bus.id);
  }
  for (const BusTrack& bus : return_buses) {
    strips.insert(bus.id);
  }

  std::erase_if(mixer_routing.outputs, [&](const auto& route) {
    return !strips.contains(route.first) || daw::trim_unicode_white_space(route.second).empty();
  });
}

}  // namespace korvanel::project
