#pragma once

// Checking a batch's changes against the mirror's committed project before anything is
// applied: every before-image must equal what the mirror holds, ids must name what exists (or
// must not, for additions), and no two changes may touch one thing so that their order would
// matter. Validation never simulates the batch: each change is checked against the project as
// it was before the batch. What passes is sorted into the plan that application walks.
//
// The plan points into the batch (its change records), so it must not outlive it; the only
// data it owns are the prepared after-images of the tracks.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "korvanel/mirror/delta_change.h"
#include "korvanel/mirror/mirror_reply.h"
#include "korvanel/project/project.h"

namespace korvanel::mirror {

struct TrackApplyOp {
  // "afterIndex" when given, else "beforeIndex", else none.
  std::optional<std::size_t> position;
  // A copy of the after-image with its plug-in state cleared; none for a removal.
  std::optional<project::Track> track;
  std::string track_id;
  // The mirror holds a track with this id, which the op takes out.
  bool remove_existing = false;
};

struct ArrangementApplyOp {
  const std::string* arrangement_id = nullptr;
  const project::Arrangement* after = nullptr;
};

struct ArrangementMetaApplyOp {
  const std::string* arrangement_id = nullptr;
  const std::vector<ArrangementMetaField>* changed_fields = nullptr;
  const ArrangementMetaDelta* after = nullptr;
};

struct ClipApplyOp {
  const ArrangementClipChanged* change = nullptr;

  const std::string& clip_id() const { return change->clip_id; }
  const std::optional<std::size_t>& after_index() const { return change->after_index; }
  const std::optional<std::string>& before_track_id() const { return change->before_track_id; }
  const std::optional<std::string>& after_track_id() const { return change->after_track_id; }
  const ArrangementClipDelta& clip() const { return change->clip; }
};

// The clip changes of one arrangement, in batch order.
struct ClipApplyGroup {
  const std::string* arrangement_id = nullptr;
  std::vector<ClipApplyOp> ops;
};

struct NoteApplyOp {
  const MidiClipNotesChanged* change = nullptr;
};

// Six work lists, each in batch order (clip groups in the order of each arrangement's first
// clip change).
struct DeltaApplyPlan {
  std::vector<const ProjectFieldChange*> field_changes;
  std::vector<TrackApplyOp> track_ops;
  std::vector<ArrangementApplyOp> arrangement_ops;
  std::vector<ArrangementMetaApplyOp> arrangement_meta_ops;
  std::vector<ClipApplyGroup> clip_op_groups;
  std::vector<NoteApplyOp> note_ops;
};

using ValidationResult = std::variant<DeltaApplyPlan, MirrorResyncReason>;

// The plan for a non-empty change list, or the first failure: "beforeMismatch" when an image
// or id does not match the project, "invalidDelta" when the batch is malformed or conflicts
// with itself. Changes other than clip changes are checked in batch order first; the before-
// and after-checks of clip changes run last, arrangement by arrangement.
ValidationResult validate_delta_changes(const project::Project& project,
                                        std::span<const ProjectDeltaChange> changes);

}  // namespace korvanel::mirror
