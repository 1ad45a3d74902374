#pragma once

// The fixed tail of loading a project document and the load path of a current-format file.
//
// Every accepted document, whatever its format version, is brought into the form the rest of
// the system accepts by `normalize_loaded_project`, in this order:
//   1. unique point ids (point_ids.h), so that the map normalization keeps stable ids;
//   2. the tempo and time-signature maps rebuilt, `bpm` and `timeSignature` following them;
//   3. the chord events sorted by start, a later event at the same start replacing the
//      earlier one;
//   4. audio clip warps cleaned;
//   5. unusable audio crossfades dropped and the others clamped;
//   6. output routes of unknown strips or to blank ports dropped.
// Nothing is reported: what cannot be used is cleared or dropped.

#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/project/project.h"

namespace korvanel::persistence {

void normalize_loaded_project(project::Project& project);

// Parses a project file's text, repairs unknown render contract versions in the document,
// reads the root, normalizes it and then settles the render contract versions of the typed
// clips against the file's format version. Errors are the parser's and readers' texts.
daw::Result<project::Project> read_project_document(std::string_view text);

}  // namespace korvanel::persistence
