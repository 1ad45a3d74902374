#pragma once

// The page's DAWproject import command:
//   import_project_dawproject {path}  async -> {"load": {...}, "report": {...}}
// The job runs on a blocking worker; imported audio goes under the application audio folder.

#include <string>

#include "daw/core/expected.h"
#include "korvanel/dawproject/dawproject_import.h"
#include "korvanel/interface/dispatch/command.h"

namespace korvanel::interface::dawproject_commands {

interface::dispatch::Task<daw::Result<dawproject::DawprojectImportResult>> import_project_dawproject_body(
    std::string path, interface::dispatch::AppHandle& app);

inline constexpr auto kImportProjectDawproject = interface::dispatch::async_command(
    "import_project_dawproject", &import_project_dawproject_body,
    interface::dispatch::arg<std::string>("path"), interface::dispatch::app());

}  // namespace korvanel::interface::dawproject_commands
