#pragma once

// The two debugging aids that compare the mirror with the page's document, both synchronous
// on the command thread, holding the mirror lock while they compute:
//   project_mirror_debug_checksum {}         -> "<64 lower-case hex digits>"
//   project_mirror_debug_compare {project}   -> {"revision","mirrorChecksum","frontendChecksum",
//                                               "equal"}
// The page's project is converted as a snapshot install converts it (plug-in state texts
// taken out) before its checksum is taken. Neither changes the mirror.

#include <string>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/mirror/project_mirror.h"
#include "korvanel/project/project.h"
#include "korvanel/protocol/project_file_records.h"

namespace korvanel::interface::mirror_commands {

// "project mirror state poisoned" or "project mirror is not initialized" before any snapshot.
daw::Result<std::string> project_mirror_checksum(mirror::ProjectMirrorState& state);
daw::Result<protocol::MirrorChecksumReply> compare_project_with_mirror(
    mirror::ProjectMirrorState& state, project::Project page_project);

inline constexpr auto kProjectMirrorDebugChecksum =
    dispatch::sync_command("project_mirror_debug_checksum", &project_mirror_checksum,
                           dispatch::state<mirror::ProjectMirrorState>("state"));
inline constexpr auto kProjectMirrorDebugCompare =
    dispatch::sync_command("project_mirror_debug_compare", &compare_project_with_mirror,
                           dispatch::state<mirror::ProjectMirrorState>("state"),
                           dispatch::arg<project::Project>("project"));

}  // namespace korvanel::interface::mirror_commands
