#pragma once

// Exporting a project as a DAWproject package: every referenced audio file is resolved and
// must be a WAV file, the package is written to a temporary file beside the target and moved
// over it; the answer is the list of warnings about what was simplified.

#include <filesystem>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/dawproject/project_xml_export.h"
#include "korvanel/project/audio_file_ref.h"
#include "korvanel/project/project.h"

namespace korvanel::dawproject {

// Resolves, measures and hashes every distinct audio reference of the project (unused ones and
// those on take lanes too). Fails with "audio io error: {resolver text}", the OS error text,
// "audio source is not a regular file: {path}" or the WAV header reader's text.
daw::Result<PortableAudioSources> collect_portable_audio_sources(
    const project::Project& project, const project::AudioFolders& folders);

// Writes the whole package to `archive_path` and answers the warnings.
daw::Result<std::vector<std::string>> write_dawproject_zip(
    const std::filesystem::path& archive_path, const project::Project& project,
    const PortableAudioSources& sources);

// The job of the export command. Nothing is left behind on failure: the target keeps what it
// held and no temporary file remains.
daw::Result<std::vector<std::string>> export_dawproject_job(const std::filesystem::path& target,
                                                            const project::Project& project,
                                                            const project::AudioFolders& folders);

// ".{file name}.{uuid}.tmp" in the target's folder ("project.dawproject" when the target has no
// UTF-8 file name).
std::filesystem::path dawproject_temporary_path(const std::filesystem::path& target);

}  // namespace korvanel::dawproject
