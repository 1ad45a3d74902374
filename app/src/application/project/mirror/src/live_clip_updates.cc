/*
 * Turns the audio clip changes of a committed batch into live placement and shape update inputs
 * for the active arrangement. A change qualifies only as an ArrangementClipChanged carrying an
 * audio after image in the active arrangement. Every changed field must be patchable, and when a
 * placement key is named the clip must be unwarped. Shape updates also cover clips whose
 * crossfades changed through a replacement of the active arrangement. Each shape update is read
 * from the committed project, so it carries the clip's current gain, fades, first usable
 * crossfades and the project tempo.
 */
#include "korvanel/mirror/live_clip_updates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string_view>

#include "korvanel/project/arrangement.h"

namespace korvanel::mirror {
namespace {

// These are the field names a live clip change may name; any other changed field rules out both
// kinds of update.
constexpr std::array<std::string_view, 10> kPatchableKeys{
    "name",         "gainDb",       "startBeat",     "lengthBeats",    "fadeInCurve",
    "fadeOutCurve", "gainEnvelope", "fadeInSamples", "fadeOutSamples", "sourceOffsetSamples"};
// These are the keys that also require the clip to be unwarped.
constexpr std::array<std::string_view, 3> kPlacementKeys{"sourceOffsetSamples", "lengthBeats",
                                                         "startBeat"};
constexpr std::array<std::string_view, 6> kShapeKeys{
    "gainDb", "fadeInCurve", "fadeOutCurve", "gainEnvelope", "fadeInSamples", "fadeOutSamples"};

// True when at least one field is among the keys, so an empty field list gives false.
template <std::size_t N>
bool names_any(std::span<const std::string> fields, const std::array<std::string_view, N>& keys) {
  return std::any_of(fields.begin(), fields.end(), [&](const std::string& field) {
    return std::find(keys.begin(), keys.end(), field) != keys.end();
  });
}

const project::Arrangement* active_arrangement(const project::Project& project) {
  return project::find_active_arrangement(project.model.arrangements,
                                          project.model.active_arrangement_id);
}

// The change's audio clip after image, when it is an audio clip change of the active
// arrangement.
const project::AudioClip* active_audio_after(const project::Project& project,
                                             const ProjectDeltaChange& change,
                                             const ArrangementClipChanged*& clip_change) {
  // clip_change is set whenever the change is an ArrangementClipChanged, even when null is
  // returned; a removal has no after image and yields null.
  clip_change = std::get_if<ArrangementClipChanged>(&change);
  if (clip_change == nullptr ||
      clip_change->arrangement_id != project.model.active_arrangement_id) {
    return nullptr;
  }
  const auto* images = std::get_if<AudioClipImages>(&clip_change->clip);
  return images != nullptr && images->after ? &*images->after : nullptr;
}

using CrossfadeMap = std::map<std::string_view, const std::vector<project::AudioClipCrossfade>*>;

// Track id to crossfade list, for every entry that has crossfades (a later entry of the same
// track wins).
CrossfadeMap crossfade_map(const project::Arrangement& arrangement) {
  CrossfadeMap map;
  for (const auto& lane : arrangement.clips_by_track) {
    if (!lane->audio_crossfades.empty()) map[lane->track_id] = &lane->audio_crossfades;
  }
  return map;
}

// Equal when both maps name the same tracks and each track's lists compare equal in order; two
// empty maps are equal.
bool same_crossfades(const CrossfadeMap& a, const CrossfadeMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [track, list] : a) {
    const auto other = b.find(track);
    if (other == b.end() || *other->second != *list) return false;
  }
  return true;
}

// Both clip ids of every crossfade are added, and the caller removes duplicates.
void add_crossfade_clips(const project::Arrangement& arrangement, std::vector<std::string>& ids) {
  for (const auto& lane : arrangement.clips_by_track) {
    for (const project::AudioClipCrossfade& crossfade : lane->audio_crossfades) {
      ids.push_back(crossfade.left_clip_id);
      ids.push_back(crossfade.right_clip_id);
    }
  }
}

// Rejects NaN, infinities, zero and negative lengths.
bool usable_length(double beats) {
  return std::isfinite(beats) && beats > 0.0;
}

std::optional<protocol::UpdateAudioClipShapeInput> shape_update(
    const project::Project& project, const project::Arrangement& arrangement,
    std::string_view clip_id) {
  // Only the first lane holding the clip id is read, and a clip found in no lane gives no update.
  for (const auto& lane : arrangement.clips_by_track) {
    const auto clip = std::find_if(lane->audio_clips.begin(), lane->audio_clips.end(),
                                   [&](const project::AudioClip& c) { return c.id == clip_id; });
    if (clip == lane->audio_clips.end()) continue;
    protocol::UpdateAudioClipShapeInput update;
    update.clip_id = clip->id;
    update.gain_db = clip->gain_db;
    update.fade_in_samples = clip->fade_in_samples;
    update.fade_out_samples = clip->fade_out_samples;
    update.fade_in_curve = clip->fade_in_curve;
    update.fade_out_curve = clip->fade_out_curve;
    update.gain_envelope = clip->gain_envelope;
    update.start_beat = clip->start_beat;
    update.length_beats = clip->length_beats;
    // The first usable crossfade of each side, from the clip's own entry.
    for (const project::AudioClipCrossfade& crossfade : lane->audio_crossfades) {
      // For clip B with crossfades A to B of 0 beats and then A to B of 1.5 beats, the first is
      // skipped and crossfade in becomes 1.5 with that crossfade's curve.
      if (!usable_length(crossfade.length_beats)) continue;
      if (!update.crossfade_in_beats && crossfade.right_clip_id == clip_id) {
        update.crossfade_in_beats = crossfade.length_beats;
        update.crossfade_in_curve = crossfade.curve;
      }
      if (!update.crossfade_out_beats && crossfade.left_clip_id == clip_id) {
        update.crossfade_out_beats = crossfade.length_beats;
        update.crossfade_out_curve = crossfade.curve;
      }
    }
    update.bpm = project.model.bpm;
    update.tempo_map = project.model.tempo_map;
    return update;
  }
  return std::nullopt;
}

}  // namespace

// Every changed field must be patchable. A shape-only change passes whatever the warp, while a
// change naming a placement key needs no warp or warp mode off. For example, gainDb with warp on
// passes, startBeat with warp on fails, and an empty list passes.
bool audio_clip_change_is_placement_patchable(const std::optional<project::AudioClipWarp>& warp,
                                              std::span<const std::string> changed_fields) {
  for (const std::string& field : changed_fields) {
    if (std::find(kPatchableKeys.begin(), kPatchableKeys.end(), field) == kPatchableKeys.end()) {
      return false;
    }
  }
  if (!names_any(changed_fields, kPlacementKeys)) return true;
  return !warp || warp->mode == project::WarpMode::off;
}

std::optional<protocol::UpdateAudioClipPlacementInput> audio_clip_placement_update(
    const project::Project& committed, const ProjectDeltaChange& change) {
  const ArrangementClipChanged* clip_change = nullptr;
  const project::AudioClip* after = active_audio_after(committed, change, clip_change);
  if (after == nullptr || !names_any(clip_change->changed_fields, kPlacementKeys) ||
      !audio_clip_change_is_placement_patchable(after->warp, clip_change->changed_fields)) {
    return std::nullopt;
  }
  // Position, length and source offset come from the after image, and the tempo comes from the
  // committed project.
  return protocol::UpdateAudioClipPlacementInput{after->id,           after->start_beat,
                                                 after->length_beats, after->source_offset_samples,
                                                 committed.model.bpm, committed.model.tempo_map};
}

std::vector<protocol::UpdateAudioClipShapeInput> audio_clip_shape_updates(
    const project::Project& committed, std::span<const ProjectDeltaChange> changes) {
  std::vector<protocol::UpdateAudioClipShapeInput> updates;
  const project::Arrangement* active = active_arrangement(committed);
  // Without an active arrangement, no clip can be patched.
  if (active == nullptr) return updates;

  std::vector<std::string> ids;
  for (const ProjectDeltaChange& change : changes) {
    const ArrangementClipChanged* clip_change = nullptr;
    if (const project::AudioClip* after = active_audio_after(committed, change, clip_change)) {
      if (names_any(clip_change->changed_fields, kShapeKeys) &&
          audio_clip_change_is_placement_patchable(after->warp, clip_change->changed_fields)) {
        ids.push_back(after->id);
      }
      // Any active audio clip change stops here, so it never reaches the arrangement branch below.
      continue;
    }
    const auto* arrangement = std::get_if<ArrangementChanged>(&change);
    if (arrangement == nullptr || arrangement->arrangement_id != active->id ||
        !arrangement->before || !arrangement->after) {
      continue;
    }
    // A replacement of the active arrangement that has both images adds clips only when some
    // lane's crossfades differ.
    if (same_crossfades(crossfade_map(*arrangement->before), crossfade_map(*arrangement->after))) {
      continue;
    }
    add_crossfade_clips(*arrangement->before, ids);
    // Clips from the old crossfades and from the committed ones are both added, so a clip that
    // lost its crossfade is refreshed too.
    add_crossfade_clips(*active, ids);
  }
  // Sorting and then unique drops repeats, so each clip gets at most one update, in id order.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  for (const std::string& id : ids) {
    // An id no longer found in the active arrangement, such as a removed clip, yields no update.
    if (auto update = shape_update(committed, *active, id)) updates.push_back(std::move(*update));
  }
  return updates;
}

}  // namespace korvanel::mirror
