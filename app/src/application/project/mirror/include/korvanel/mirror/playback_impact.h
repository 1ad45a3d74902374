#pragma once

// How much of what the engine plays each change of a committed batch can affect. A change is
// judged against the project after the whole batch (the active arrangement is read then);
// the batch's impact is the highest of its changes and tells the page what to expect, and a
// change of impact none is left out of the runtime patch.

#include <span>
#include <string_view>

#include "korvanel/mirror/delta_change.h"
#include "korvanel/mirror/mirror_reply.h"
#include "korvanel/project/arrangement.h"
#include "korvanel/project/project.h"

namespace korvanel::mirror {

// The impact of one changed key of a track ("mute", "armed", ...), compared byte for byte; a
// name the table does not know is graph.
PlaybackImpact track_field_impact(std::string_view name);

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
