#pragma once

// The native copy of the page's project document. The page installs a snapshot, then sends
// each edit as a batch made against the mirror's revision; a batch is accepted strictly in
// revision order and only when every before-image matches, applied to a copy of the project
// and committed only when every change applied, so a refused batch leaves the mirror exactly
// as it was.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"
#include "korvanel/mirror/delta_application.h"
#include "korvanel/mirror/delta_batch.h"
#include "korvanel/mirror/mirror_reply.h"
#include "korvanel/project/project.h"
#include "korvanel/project/shared_record.h"

namespace korvanel::mirror {

// Transaction ids stay known for this many revisions behind the newest.
inline constexpr std::uint64_t kAppliedTransactionWindow = 1024;

class ProjectMirror {
 public:
  using SharedProject = project::SharedRecord<project::Project>;
  using AppliedTransactions = std::unordered_map<std::string, std::uint64_t>;

  // A fresh mirror of the page's project with its plug-in state taken out of every slot.
  static ProjectMirror from_snapshot(std::string project_session_id, std::uint64_t revision,
                                     project::Project project);

  // How a validated plan is carried out; apply_delta_changes but where a test stands in.
  using DeltaApplier = std::uint8_t (*)(DeltaApplyPlan plan, project::Project& project);

  // Accepts, validates, applies and commits one batch, or says why not. Every "applied"
  // reply carries the impact "none"; the caller sets the batch's own.
  MirrorApplyReply apply_batch(const ProjectDeltaBatch& batch,
                               DeltaApplier apply = &apply_delta_changes);

  const std::string& project_session_id() const { return project_session_id_; }
  std::uint64_t revision() const { return revision_; }
  // The committed project; copy the handle to hold this version beyond the mirror's lock.
  const SharedProject& project() const { return project_; }
  const AppliedTransactions& applied_transactions() const { return applied_transactions_; }

 private:
  ProjectMirror(std::string project_session_id, std::uint64_t revision, SharedProject project)
      : project_session_id_(std::move(project_session_id)),
        revision_(revision),
        project_(std::move(project)) {}

  MirrorResyncRequired resync(const ProjectDeltaBatch& batch, MirrorResyncReason reason) const;
  void commit(const ProjectDeltaBatch& batch, SharedProject applied);

  std::string project_session_id_;
  std::uint64_t revision_ = 0;
  SharedProject project_;
  AppliedTransactions applied_transactions_;
};

// Plug-in state taken out of every slot of the project: tracks, master bus, return and folder
// buses.
void clear_project_plugin_state(project::Project& project);

// The one lock around the mirror, empty until the first snapshot.
class ProjectMirrorState : public daw::PoisonMutex<std::optional<ProjectMirror>> {
 public:
  ProjectMirrorState() : PoisonMutex("project mirror state") {}
};

using ProjectMirrorGuard = daw::PoisonGuard<std::optional<ProjectMirror>>;

inline constexpr std::string_view kMirrorNotInitialized = "project mirror is not initialized";

// The lock, held, over a mirror that exists: "project mirror state poisoned" or "project
// mirror is not initialized" otherwise.
daw::Result<ProjectMirrorGuard> lock_initialized_mirror(ProjectMirrorState& state);

// Replaces whatever mirror there was (none included) with `mirror`; `while_locked`, when
// given, runs right after the swap, before the lock is released.
daw::Status install_mirror(ProjectMirrorState& state, ProjectMirror mirror,
                           const std::function<void()>& while_locked = {});

}  // namespace korvanel::mirror
