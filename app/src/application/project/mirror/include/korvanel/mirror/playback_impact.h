#pragma once

// How much of what the engine plays each change of a committed batch can affect. A change is
// judged against the project after the whole batch (the active arrangement is read then);
// the batch's impact is the highest of its changes and tells the page what to expect, and a
// change of impact none is left out of the runtime patch.

#include <cstdint>
#include <span>
#include <string_view>

#include "korvanel/mirror/delta_change.h"
#include "korvanel/mirror/mirror_reply.h"
#include "korvanel/project/arrangement.h"
#include "korvanel/project/project.h"

namespace korvanel::mirror {

// What one changed key of a track is to the runtime patch besides its impact: mute, solo, one
// of the keys the input projection covers (inputs, arming, automation mode), or other.
enum class TrackFieldRole : std::uint8_t { other, mute, solo, input_projection };

struct TrackFieldInfo {
  PlaybackImpact impact = PlaybackImpact::graph;
  TrackFieldRole role = TrackFieldRole::other;
};

// One lookup in the track-field table, compared byte for byte; a name the table does not know
// is graph (and other).
TrackFieldInfo track_field_info(std::string_view name);

inline PlaybackImpact track_field_impact(std::string_view name) {
  return track_field_info(name).impact;
}

// True when the two images of an arrangement differ in the crossfades of some track entry and
// in nothing else (those reach the engine as live clip shape updates).
bool arrangement_differs_only_in_crossfades(const project::Arrangement& before,
                                            const project::Arrangement& after);

// The impact of one change of a batch, against the committed project.
PlaybackImpact classify_delta_change_impact(const project::Project& committed,
                                            const ProjectDeltaChange& change);

// The highest impact among the changes; none for no changes.
PlaybackImpact batch_playback_impact(const project::Project& committed,
                                     std::span<const ProjectDeltaChange> changes);

}  // namespace korvanel::mirror
