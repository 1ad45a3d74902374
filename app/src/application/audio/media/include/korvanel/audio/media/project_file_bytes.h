#pragma once

// The one way this library turns a project into the bytes of its project file and puts them
// on disk. The project-file saving path owns both; until it is in the tree these stand in for
// it, and callers go through nothing else.

#include <filesystem>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/project/project.h"

namespace korvanel::audio::media {

// The pre-save checks, then the pretty JSON (two-space indentation) of at most
// MAX_PROJECT_DOCUMENT_BYTES. Fails with the check's or the cap's text.
daw::Result<std::string> serialize_project_for_save(const project::Project& project);

// Writes `bytes` to a temporary file beside `path`, flushes it, renames it over `path` and
// flushes the folder. Fails with the system's text; the temporary file is removed then.
daw::Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korvanel::audio::media
