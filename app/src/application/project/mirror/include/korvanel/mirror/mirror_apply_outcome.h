#pragma once

// The locked steps of the two mirror commands that change the mirror. Everything the engine
// side needs is derived while the mirror lock is held and handed over in one outcome; the
// engine and the audio engine are contacted only after the lock is released.
//
// `while_locked` runs under the lock once a batch applied (a refused batch contacts neither
// engine) or once a snapshot replaced the mirror: the command takes its engine turn there, so
// the engine sides of overlapping commands follow the order in which the mirror changed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/mirror/delta_batch.h"
#include "korvanel/mirror/mirror_reply.h"
#include "korvanel/mirror/mirror_runtime_patch.h"
#include "korvanel/mirror/mixer_projection.h"
#include "korvanel/mirror/project_mirror.h"
#include "korvanel/mirror/strip_updates.h"
#include "korvanel/project/project.h"
#include "korvanel/protocol/audio_clip_records.h"

namespace korvanel::mirror {

struct MirrorApplyOutcome {
  MirrorApplyReply reply;
  // None for a refused batch.
  std::optional<MirrorRuntimePatch> runtime_patch;
  std::vector<TrackStripUpdate> track_strip_updates;
  std::vector<protocol::UpdateAudioClipPlacementInput> placement_updates;
  std::vector<protocol::UpdateAudioClipShapeInput> shape_updates;
  std::optional<MasterStripUpdate> master_strip_update;
  std::optional<MirrorMixerProjection> mixer_projection;
};

using WhileLocked = std::function<void()>;

// Applies the batch to a mirror the caller holds locked. An "applied" reply (a re-acknowledged
// batch too) carries the batch's own impact, classified against the committed project, and
// every derivation; a refused batch only its reply.
MirrorApplyOutcome apply_batch_to_mirror(ProjectMirror& mirror, const ProjectDeltaBatch& batch);

// What a freshly built mirror pushes: impact "graph", a full compile of a copy of the project,
// every track strip, the master strip and every mixer slot.
MirrorApplyOutcome snapshot_outcome(const ProjectMirror& mirror);

// The batch command's locked step: "project mirror state poisoned", "project mirror is not
// initialized", else the outcome.
daw::Result<MirrorApplyOutcome> apply_mirror_delta_batch(ProjectMirrorState& state,
                                                         const ProjectDeltaBatch& batch,
                                                         const WhileLocked& while_locked = {});

// The snapshot command's step: the new mirror and its outcome are built without the lock, which
// is held only for the swap. "project mirror state poisoned" drops the new mirror.
daw::Result<MirrorApplyOutcome> install_mirror_snapshot(ProjectMirrorState& state,
                                                        std::string project_session_id,
                                                        std::uint64_t revision,
                                                        project::Project project,
                                                        const WhileLocked& while_locked = {});

}  // namespace korvanel::mirror
