/*
 * Runs the DAWproject import on a blocking worker, sending imported audio to the "audio" folder
 * under the application data folder.
 */
#include "korvanel/interface/dawproject_commands/import_command.h"

#include <filesystem>
#include <utility>

namespace korvanel::interface::dawproject_commands {

using namespace korvanel::dawproject;

interface::dispatch::Task<daw::Result<DawprojectImportResult>> import_project_dawproject_body(
    std::string path, interface::dispatch::AppHandle& app) {
  // Without an application data folder the command fails before any job starts.
  daw::Result<std::filesystem::path> data = app.app_data_dir();
  if (!data) co_return daw::fail(std::move(data).error());
  // The job is named: GCC 12 mishandles temporaries inside a co_await expression.
  auto job = app.async_runtime().blocking([path = std::move(path), audio = *data / "audio"] {
    return import_dawproject_job(path, audio);
  });
  auto outcome = co_await job;
  // Only a worker failure gets a prefix; the job's own result, success or failure, is answered as
  // it is.
  if (!outcome) co_return daw::fail("DAWproject import worker failed: " + outcome.error());
  co_return std::move(outcome).value();
}

}  // namespace korvanel::interface::dawproject_commands
