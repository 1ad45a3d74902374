#pragma once

// The page's save-as that takes the media along:
//   project_media_collect_all_and_save {targetProjectPath, sourceProjectPath?, project}
//       async -> {"project": the saved project, "plan": MediaCollectPlan}
// The whole job (plan, copies with "project:collect-progress" events, the project file
// through the save's checks and writer, the folder swap) runs on a blocking worker;
// project_media_cancel_collect stops it with "collect cancelled". One runs at a time.

#include <optional>
#include <string>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/project/project.h"
#include "korvanel/protocol/media_records.h"

namespace korvanel::interface::dawproject_commands {

inline constexpr std::string_view kCollectAllWorkerFailure = "Project Save As worker failed: ";

dispatch::Task<daw::Result<protocol::CollectMediaResult>> collect_all_and_save_command_body(
    std::string target_project_path, std::optional<std::string> source_project_path,
    project::Project project, dispatch::AppHandle& app);

inline constexpr auto kProjectMediaCollectAllAndSave = dispatch::async_command(
    "project_media_collect_all_and_save", &collect_all_and_save_command_body,
    dispatch::arg<std::string>("targetProjectPath"),
    dispatch::optional_arg<std::string>("sourceProjectPath"),
    dispatch::arg<project::Project>("project"), dispatch::app());

}  // namespace korvanel::interface::dawproject_commands
