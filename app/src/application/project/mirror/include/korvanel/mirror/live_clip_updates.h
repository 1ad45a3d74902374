#pragma once

// Audio clip edits the live clip player takes without a recompile: placement updates (a clip
// moved or trimmed) and shape updates (gain, fades, gain envelope, crossfades), filled from the
// committed project as the records of the page's own clip update commands. Only changes in
// the active arrangement count. A time-stretched clip cannot be moved or trimmed in place, so
// such a change yields neither update.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvanel/mirror/delta_change.h"
#include "korvanel/project/audio_clip_warp.h"
#include "korvanel/project/project.h"
#include "korvanel/protocol/audio_clip_records.h"

namespace korvanel::mirror {

// Whether an audio clip change can be applied by the live player alone: every changed key is
// one of the player's (name, gain, placement, fades, envelope, source offset), and a change of
// placement or offset needs a clip without warp or with warp "off". No keys: true.
bool audio_clip_change_is_placement_patchable(const std::optional<project::AudioClipWarp>& warp,
                                              std::span<const std::string> changed_fields);

// The placement update of one change: an audio clip change in the active arrangement with an
// after image, naming "startBeat", "lengthBeats" or "sourceOffsetSamples", and patchable.
// The source offset is copied signed.
std::optional<protocol::UpdateAudioClipPlacementInput> audio_clip_placement_update(
    const project::Project& committed, const ProjectDeltaChange& change);

// The shape updates of a batch: clips whose shape keys changed, and both clips of every
// crossfade of an arrangement change that altered crossfades; ids sorted by bytes, each once,
// clips no longer found skipped.
std::vector<protocol::UpdateAudioClipShapeInput> audio_clip_shape_updates(
    const project::Project& committed, std::span<const ProjectDeltaChange> changes);

}  // namespace korvanel::mirror
