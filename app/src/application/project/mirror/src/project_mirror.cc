/*
 * Keeps a mirror of the project that follows a stream of revisioned delta batches, and guards the
 * shared mirror slot behind a lock. apply_batch checks the protocol, session, replay, revision
 * order and the deltas themselves, then applies them to a second handle. Only after that does
 * commit swap the result in, advance the revision and record the transaction, so a resent batch is
 * answered without being reapplied. Any refusal becomes a resync request carrying both the
 * mirror's and the batch's revisions. Plugin state is stripped from snapshots before they are
 * mirrored.
 */
#include "korvanel/mirror/project_mirror.h"

#include <limits>
#include <utility>
#include <variant>

#include "korvanel/mirror/delta_application.h"
#include "korvanel/mirror/delta_validation.h"
#include "korvanel/project/record_equality.h"

namespace korvanel::mirror {

namespace {

std::uint64_t next_revision(std::uint64_t base) {
  // Saturates at the maximum, so the revision never wraps to zero. At the maximum, a batch must
  // carry the same revision as its base.
  return base == std::numeric_limits<std::uint64_t>::max() ? base : base + 1;
}

}  // namespace

void clear_project_plugin_state(project::Project& project) {
  project::ProjectModel& model = project.model;
  for (project::Track& track : model.tracks)
    project::clear_plugin_state(track);
  project::clear_plugin_state(model.master_bus);
  for (project::BusTrack& bus : model.return_buses)
    project::clear_plugin_state(bus);
  for (project::FolderBusTrack& bus : model.folder_buses)
    project::clear_plugin_state(bus);
}

ProjectMirror ProjectMirror::from_snapshot(std::string project_session_id, std::uint64_t revision,
                                           project::Project project) {
  // Plugin state is cleared before the project is shared, so the mirror never holds it.
  clear_project_plugin_state(project);
  return ProjectMirror(std::move(project_session_id), revision, SharedProject(std::move(project)));
}

MirrorResyncRequired ProjectMirror::resync(const ProjectDeltaBatch& batch,
                                           MirrorResyncReason reason) const {
  // Carries the mirror's revision beside the batch's base revision.
  return {project_session_id_, revision_, batch.base_revision, reason};
}

MirrorApplyReply ProjectMirror::apply_batch(const ProjectDeltaBatch& batch, DeltaApplier apply) {
  if (batch.protocol_version != kMirrorProtocolVersion) {
    return MirrorProtocolMismatch{kMirrorProtocolVersion, batch.protocol_version};
  }
  if (batch.project_session_id != project_session_id_) {
    return resync(batch, MirrorResyncReason::session_mismatch);
  }
  // Checked before the revision test: a batch already applied (same transaction id and revision)
  // is answered as applied with no change, even though its base now lags. Example: transaction T
  // at revision 5 is applied, and the mirror is now at 5; a resent T gets MirrorApplied at 5.
  if (!applied_transactions_.empty()) {
    const auto known = applied_transactions_.find(batch.transaction_id);
    if (known != applied_transactions_.end() && known->second == batch.revision) {
      return MirrorApplied{project_session_id_, revision_, PlaybackImpact::none};
    }
  }
  // Example: a mirror at 7 accepts only base 7 with revision 8.
  if (batch.base_revision != revision_ || batch.revision != next_revision(batch.base_revision)) {
    return resync(batch, MirrorResyncReason::revision_gap);
  }
  // A batch with no changes counts as invalid rather than as a no-op.
  if (batch.changes.empty()) return resync(batch, MirrorResyncReason::invalid_delta);

  ValidationResult validated = validate_delta_changes(project_.get(), batch.changes);
  if (const auto* reason = std::get_if<MirrorResyncReason>(&validated)) {
    return resync(batch, *reason);
  }

  // Applied through a second handle: the committed project stays whole until every change has
  // applied. The root is copied; its clip lists and MIDI clips are copied only where touched.
  SharedProject working = project_;
  // std::get cannot throw here, because the resync-reason case has already returned.
  const std::uint8_t code =
      apply(std::get<DeltaApplyPlan>(std::move(validated)), make_project_mut(working));
  if (code != kMirrorApplySucceeded) {
    // Codes that map to no reason are reported as invalid_delta. The working copy is dropped and
    // the mirror keeps its revision.
    return resync(batch, resync_reason_from_code(code).value_or(MirrorResyncReason::invalid_delta));
  }
  commit(batch, std::move(working));
  // The reply carries the new revision and PlaybackImpact::none.
  return MirrorApplied{project_session_id_, revision_, PlaybackImpact::none};
}

void ProjectMirror::commit(const ProjectDeltaBatch& batch, SharedProject applied) {
  project_ = std::move(applied);
  revision_ = batch.revision;
  // With insert_or_assign, a reused transaction id keeps only its latest revision.
  applied_transactions_.insert_or_assign(batch.transaction_id, revision_);
  // Pruning runs only once the map outgrows the window. Entries older than the revision minus the
  // window are removed, with the threshold clamped at 0 so small revisions do not underflow.
  // Example: with a window of 8 at revision 20, entries below 12 are erased.
  if (applied_transactions_.size() > kAppliedTransactionWindow) {
    const std::uint64_t threshold =
        revision_ < kAppliedTransactionWindow ? 0 : revision_ - kAppliedTransactionWindow;
    std::erase_if(applied_transactions_,
                  [&](const auto& entry) { return entry.second < threshold; });
  }
}

daw::Result<ProjectMirrorGuard> lock_initialized_mirror(ProjectMirrorState& state) {
  auto guard = state.lock();
  if (!guard) return daw::fail(guard.error());
  // A lock that succeeds on an empty slot still fails, with kMirrorNotInitialized.
  if (!(**guard).has_value()) return daw::fail(std::string(kMirrorNotInitialized));
  return std::move(guard).value();
}

daw::Status install_mirror(ProjectMirrorState& state, ProjectMirror mirror,
                           const std::function<void()>& while_locked) {
  // The old mirror is freed after the lock is released: dropping a large project is no work
  // for the lock holder.
  std::optional<ProjectMirror> previous;
  {
    auto guard = state.lock();
    if (!guard) return daw::fail(guard.error());
    previous = std::exchange(**guard, std::move(mirror));
    // Runs after the swap and still under the lock, so the callback sees the new mirror.
    if (while_locked) while_locked();
  }
  return {};
}

}  // namespace korvanel::mirror
