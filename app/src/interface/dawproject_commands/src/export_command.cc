/*
 * Runs the DAWproject export. The audio folders are prepared from the application and the optional
 * saved project path, then export_dawproject_job runs on a blocking worker. The worker's own
 * failure is answered with a prefix, the job's failure passes through as it is, and the job's
 * warnings become the reply.
 */
#include "korvanel/interface/dawproject_commands/export_command.h"

#include <filesystem>
#include <utility>

#include "korvanel/audio/media/app_folders.h"
#include "korvanel/dawproject/dawproject_export.h"

namespace korvanel::interface::dawproject_commands {

using namespace korvanel::dawproject;

interface::dispatch::Task<daw::Result<protocol::DawprojectExportReply>>
export_project_dawproject_body(std::string path, std::optional<std::string> source_project_path,
                               project::Project project, interface::dispatch::AppHandle& app) {
  // Without a sourceProjectPath, prepare_audio_dirs gets an empty optional.
  std::optional<std::filesystem::path> project_file;
  if (source_project_path) project_file = std::filesystem::path(*source_project_path);
  // The folders are prepared here, before the job starts, and then moved into the job's lambda.
  project::AudioFolders folders = audio::media::prepare_audio_dirs(app, std::move(project_file));
  // The job is named: GCC 12 mishandles temporaries inside a co_await expression.
  auto job = app.async_runtime().blocking(
      [path = std::move(path), project = std::move(project), folders = std::move(folders)] {
        return export_dawproject_job(std::filesystem::path(path), project, folders);
      });
  auto outcome = co_await job;
  // The outer Result belongs to the worker, the inner one to the export job.
  if (!outcome) co_return daw::fail("DAWproject export worker failed: " + outcome.error());
  daw::Result<std::vector<std::string>> warnings = std::move(outcome).value();
  if (!warnings) co_return daw::fail(std::move(warnings).error());
  // The warnings vector is moved out into the reply's only field.
  co_return protocol::DawprojectExportReply { *std::move(warnings) };
}

}  // namespace korvanel::interface::dawproject_commands
