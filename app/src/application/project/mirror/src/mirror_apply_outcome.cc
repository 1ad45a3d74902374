/*
 * Applies a delta batch or installs a snapshot on the project mirror, then collects the outputs
 * derived from the result. These are the reply, a runtime patch, track and master strip updates,
 * audio clip placement and shape updates, and a mixer projection. For a batch, the outputs are
 * derived from the committed project and the batch's changes, and only when apply_batch replied
 * MirrorApplied. The state-level entry points either lock an initialized mirror or install a new
 * one. They pass errors back through the result and hand the caller's while_locked callback along.
 */
#include "korvanel/mirror/mirror_apply_outcome.h"

#include <utility>
#include <variant>

#include "daw/core/fatal.h"
#include "korvanel/mirror/delta_application.h"
#include "korvanel/mirror/live_clip_updates.h"
#include "korvanel/mirror/playback_impact.h"
#include "korvanel/mirror/runtime_patch.h"

namespace korvanel::mirror {

MirrorApplyOutcome apply_batch_to_mirror(ProjectMirror& mirror, const ProjectDeltaBatch& batch) {
  // Every output but the reply starts empty, so a batch that did not apply returns only the reply.
  MirrorApplyOutcome outcome{mirror.apply_batch(batch), {}, {}, {}, {}, {}, {}};
  auto* applied = std::get_if<MirrorApplied>(&outcome.reply);
  if (applied == nullptr) return outcome;

  // Read after apply_batch, so every derived update reflects the committed state.
  const project::Project& committed = mirror.project().get();
  const std::span<const ProjectDeltaChange> changes = batch.changes;
  // The runtime patch is built first; then the applied reply is rewritten with the session id, the
  // revision after apply and the batch's playback impact.
  outcome.runtime_patch = build_mirror_runtime_patch(mirror, changes);
  *applied = MirrorApplied{mirror.project_session_id(), mirror.revision(),
                           batch_playback_impact(committed, changes)};
  outcome.track_strip_updates = batch_track_strip_updates(committed, changes);
  for (const ProjectDeltaChange& change : changes) {
    if (auto placement = audio_clip_placement_update(committed, change)) {
      outcome.placement_updates.push_back(std::move(*placement));
    }
  }
  outcome.shape_updates = audio_clip_shape_updates(committed, changes);
  outcome.master_strip_update = batch_master_strip_update(committed, changes);
  outcome.mixer_projection = mirror_mixer_projection(mirror, changes);
  return outcome;
}

MirrorApplyOutcome snapshot_outcome(const ProjectMirror& mirror) {
  const project::Project& project = mirror.project().get();
  // A snapshot reports a full graph impact, a runtime compile of a cloned project, full strip
  // updates and no clip updates.
  MirrorApplyOutcome outcome{
      MirrorApplied{mirror.project_session_id(), mirror.revision(), PlaybackImpact::graph},
      MirrorRuntimePatch{runtime_patch::RuntimeCompile{clone_project(project)}},
      snapshot_track_strip_updates(project),
      {},
      {},
      snapshot_master_strip_update(project),
      mirror_mixer_projection(mirror, std::nullopt)};
  if (!outcome.mixer_projection) daw::fatal("snapshot always contains persistent mixer projection");
  return outcome;
}

daw::Result<MirrorApplyOutcome> apply_mirror_delta_batch(ProjectMirrorState& state,
                                                         const ProjectDeltaBatch& batch,
                                                         const WhileLocked& while_locked) {
  auto guard = lock_initialized_mirror(state);
  if (!guard) return daw::fail(std::move(guard).error());
  MirrorApplyOutcome outcome = apply_batch_to_mirror(***guard, batch);
  // The callback runs with the lock still held, and only when the batch applied.
  if (while_locked && std::holds_alternative<MirrorApplied>(outcome.reply)) while_locked();
  return outcome;
}

daw::Result<MirrorApplyOutcome> install_mirror_snapshot(ProjectMirrorState& state,
                                                        std::string project_session_id,
                                                        std::uint64_t revision,
                                                        project::Project project,
                                                        const WhileLocked& while_locked) {
  // The mirror and its outcome are built before install_mirror takes the mirror, because the
  // mirror is moved away in that call.
  ProjectMirror mirror =
      ProjectMirror::from_snapshot(std::move(project_session_id), revision, std::move(project));
  MirrorApplyOutcome outcome = snapshot_outcome(mirror);
  if (auto installed = install_mirror(state, std::move(mirror), while_locked); !installed) {
    return daw::fail(std::move(installed).error());
  }
  return outcome;
}

}  // namespace korvanel::mirror
