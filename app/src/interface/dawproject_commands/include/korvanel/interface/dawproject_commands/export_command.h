#pragma once

// The page's DAWproject export command:
//   export_project_dawproject {path, sourceProjectPath?, project}  async -> {"warnings": [...]}
// The job runs on a blocking worker; the audio folders come from the application's folders and
// the saved project's path.

#include <optional>
#include <string>

#include "daw/core/expected.h"
#include "korvanel/protocol/project_file_records.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/project/project.h"

namespace korvanel::interface::dawproject_commands {

interface::dispatch::Task<daw::Result<protocol::DawprojectExportReply>>
export_project_dawproject_body(std::string path, std::optional<std::string> source_project_path,
                               project::Project project, interface::dispatch::AppHandle& app);

inline constexpr auto kExportProjectDawproject = interface::dispatch::async_command(
    "export_project_dawproject", &export_project_dawproject_body,
    interface::dispatch::arg<std::string>("path"),
    interface::dispatch::optional_arg<std::string>("sourceProjectPath"),
    interface::dispatch::arg<project::Project>("project"), interface::dispatch::app());

}  // namespace korvanel::interface::dawproject_commands
