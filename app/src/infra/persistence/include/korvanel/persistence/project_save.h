#pragma once

// Saving a project file: the document is checked (current format, MIDI processor limit, ARA
// archive caps) and rendered as pretty JSON in memory under the project file cap before the
// disk is touched; then it replaces the target through a temporary file beside it, flushed
// before the rename and the folder flushed after, so that the target always holds either the
// old or the new complete document.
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
