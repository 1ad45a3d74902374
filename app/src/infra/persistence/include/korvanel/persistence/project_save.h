#pragma once

// Saving a project file: the document is checked (current format, MIDI processor limit, ARA
// archive caps) before the disk is touched, then rendered as pretty JSON straight into a
// temporary file beside the target (the disk writes the start while the rest is rendered),
// which is flushed, renamed over the target, and the folder flushed after, so that the target
// always holds either the old or the new complete document. A document that passes the
// project file cap, or a failed write, removes the temporary file and leaves the target as it
// was; the cap's error wins over the disk's, as if the document were rendered first.
//
// Saves take no lock: two saves to one path each use their own temporary file
// ".{name}.tmp-{pid}-{counter}", and the last rename decides which document stays.

#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/project/project.h"

namespace korvanel::persistence {

// The file's bytes (no trailing line break), or the first check's text:
//   "project must be migrated to format v20 before save (got v{version})"
//   the MIDI processor and ARA archive texts of the load checks
//   "Project document exceeds maximum of 134217728 bytes"
daw::Result<std::string> serialize_project_for_save(const project::Project& project);

// Same checks and rendering with the size cap given (tests and the benchmark).
daw::Result<std::string> serialize_project_for_save(const project::Project& project,
                                                    std::size_t max_document_bytes);

// The whole save: checks, renders, writes. A refused document leaves the target untouched.
// This is the call for other saves of a whole project ("collect all and save").
daw::Status save_project_file(const std::string& path, const project::Project& project);

// What save_project runs on a blocking worker: save_project_file, then the project back
// unchanged.
daw::Result<project::Project> save_project_blocking(std::string path, project::Project project);

}  // namespace korvanel::persistence
