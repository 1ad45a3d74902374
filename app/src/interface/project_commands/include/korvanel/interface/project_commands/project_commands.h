#pragma once

// The page's project commands, each a thin wrapper on the calling (serial command) thread:
//   load_project {path, inventory?}                  -> LoadProjectResult
//   default_project {}                               -> LoadProjectResult of a new project
//   project_media_build_collect_plan {projectPath, refs}  -> MediaCollectPlan (copies nothing)
//   project_media_search_relink_candidates {refs, directory}  -> [RelinkCandidate]
// A large project file or folder holds back the synchronous commands behind it while it is
// read; the page sends these only on the user's request.

#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/persistence/project_load.h"
#include "korvanel/project/audio_file_ref.h"
#include "korvanel/protocol/media_records.h"
#include "korvanel/protocol/project_load_records.h"

namespace korvanel::interface::project_commands {

// A new project with a fresh id at the current format: no routing patch, no diagnostics and
// no old view settings. Cannot fail.
daw::Result<protocol::LoadProjectResult> default_project_body();

daw::Result<protocol::MediaCollectPlan> build_collect_plan_body(
    std::string project_path, std::vector<project::AudioFileRef> refs, dispatch::AppHandle& app);

// The search runs to its end: the command has no way to stop it.
daw::Result<std::vector<protocol::RelinkCandidate>> search_relink_candidates_body(
    std::vector<project::AudioFileRef> refs, std::string directory);

inline constexpr auto kLoadProject = dispatch::sync_command(
    "load_project", &persistence::load_project_from_path, dispatch::arg<std::string>("path"),
    dispatch::optional_arg<persistence::Inventory>("inventory"));

inline constexpr auto kDefaultProject =
    dispatch::sync_command("default_project", &default_project_body);

inline constexpr auto kProjectMediaBuildCollectPlan = dispatch::sync_command(
    "project_media_build_collect_plan", &build_collect_plan_body,
    dispatch::arg<std::string>("projectPath"),
    dispatch::arg<std::vector<project::AudioFileRef>>("refs"), dispatch::app());

inline constexpr auto kProjectMediaSearchRelinkCandidates =
    dispatch::sync_command("project_media_search_relink_candidates", &search_relink_candidates_body,
                           dispatch::arg<std::vector<project::AudioFileRef>>("refs"),
                           dispatch::arg<std::string>("directory"));

}  // namespace korvanel::interface::project_commands
