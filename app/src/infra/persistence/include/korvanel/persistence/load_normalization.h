#pragma once

// The load normalization: every loaded project, whatever its format version, is brought into
// the form the rest of the system accepts (project_upgrade.h runs it), in this order:
//   1. unique point ids (point_ids.h), so that the map normalization keeps stable ids;
//   2. the tempo and time-signature maps rebuilt, `bpm` and `timeSignature` following them;
//   3. the chord events sorted by start, a later event at the same start replacing the
//      earlier one;
//   4. audio clip warps cleaned;
//   5. unusable audio crossfades dropped and the others clamped;
//   6. output routes of unknown strips or to blank ports dropped.
// Nothing is reported: what cannot be used is cleared or dropped.

#include "korvanel/project/project.h"

namespace korvanel::persistence {

void normalize_loaded_project(project::Project& project);

}  // namespace korvanel::persistence
