#pragma once

// Carrying a validated plan out on the mirror's project, copy-on-write: the project, each
// per-track clip list of an arrangement and each MIDI clip are shared records, and only those
// on the path to a change are copied when another holder (an earlier version, a runtime patch,
// the batch itself) still sees them. Six steps in order: fields, tracks, arrangements,
// arrangement meta, clips, notes; each sees what the earlier ones left.

#include <cstdint>

#include "korvanel/mirror/delta_validation.h"
#include "korvanel/project/project.h"
#include "korvanel/project/shared_record.h"

namespace korvanel::mirror {

// The copy that copy-on-write makes of a project: every field, with the arrangements' clip
// lists (and the MIDI clips in them) shared with the original.
project::Project clone_project(const project::Project& project);

// The project behind the handle for changing: in place when the handle is its only holder,
// else the handle is pointed at a fresh copy first.
project::Project& make_project_mut(project::SharedRecord<project::Project>& project);

// kMirrorApplySucceeded when every change applied, else the code of "invalidDelta". A failure
// stops at the failing op and leaves what the earlier ops did: callers apply to a copy.
std::uint8_t apply_delta_changes(DeltaApplyPlan plan, project::Project& project);

}  // namespace korvanel::mirror
