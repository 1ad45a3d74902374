/*
 * Runs the collect-all save-as. The three arguments are bundled into CollectAllAndSaveArgs and
 * handed to run_blocking_job, which runs audio::media::project_media_collect_all_and_save_body on
 * a blocking worker of the application's async runtime, with kCollectAllWorkerFailure passed along
 * for a failing worker. The save's serializer is handed in as a callback, and the coroutine
 * answers whatever the job yields.
 */
#include "korvanel/interface/dawproject_commands/collect_all_command.h"

#include <utility>

#include "korvanel/audio/media/collect_all_and_save.h"
#include "korvanel/persistence/project_save.h"

namespace korvanel::interface::dawproject_commands {

dispatch::Task<daw::Result<protocol::CollectMediaResult>> collect_all_and_save_command_body(
    std::string target_project_path, std::optional<std::string> source_project_path,
    project::Project project, dispatch::AppHandle& app) {
  // The arguments are moved into one record so the worker's lambda can own them after this
  // coroutine suspends.
  protocol::CollectAllAndSaveArgs args{std::move(target_project_path),
                                       std::move(source_project_path), std::move(project)};
  // The application handle outlives every command; progress events go through it.
  auto job = dispatch::run_blocking_job<daw::Result<protocol::CollectMediaResult>>(
      app.async_runtime(), kCollectAllWorkerFailure, [&app, args = std::move(args)] {
        return audio::media::project_media_collect_all_and_save_body(
            app, args,
            [](const project::Project& saved) {
              return persistence::serialize_project_for_save(saved);
            },
            &app);
      });
  // The job is moved into the co_await, and its result, failures included, is answered unchanged.
  co_return co_await std::move(job);
}

}  // namespace korvanel::interface::dawproject_commands
