/*
 * Implements the command bodies that the header's command table binds to. Saving and generation
 * writes hand their file work to the async runtime's blocking pool and await it, keeping a failed
 * worker apart from a failed save or write. The synchronous bodies resolve the autosave folder on
 * every call, pass the folder's error through unchanged, and otherwise delegate to persistence.
 * Discarding an autosave also forgets the project's recovery marker, and the three recovery bodies
 * only forward to the managed RecoverySessions.
 */
#include "korvanel/interface/project_files/project_file_commands.h"

#include <span>
#include <utility>

#include "daw/core/log.h"
#include "daw/core/utf8.h"
#include "korvanel/platform/app_folders.h"
#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/project_files/recovery_marker.h"
#include "korvanel/persistence/project_save.h"

namespace korvanel::interface::project_files {
// The store is set even when the folder cannot be resolved, so the writer is always complete; a
// missing folder shows up later as the generation write's own "autosave directory is unavailable"
// failure.
std::shared_ptr<AutosaveWriter> make_autosave_writer(const AppHandle& app) {
  auto writer = std::make_shared<AutosaveWriter>();
  writer->store = persistence::make_file_autosave_store();
  auto folder = platform::resolve_autosave_dir(app);
  if (folder) {
    writer->folder = std::move(*folder);
  } else {
    daw::log_line("[autosave] ", "resolve path failed: " + folder.error());
  }
  return writer;
}

// Two layers of failure: `outcome` fails when the worker itself fails and gets a prefix, while a
// refused save passes its own text through unprefixed, for example the format-version refusal.
Task<daw::Result<protocol::SaveProjectReply>> save_project_body(std::string path,
                                                                project::Project project,
                                                                AppHandle& app) {
  // The job is named: GCC 12 mishandles temporaries inside a co_await expression.
  auto job = app.async_runtime().blocking(
      [path = std::move(path), project = std::move(project)]() mutable {
        return persistence::save_project_blocking(std::move(path), std::move(project));
      });
  auto outcome = co_await job;
  if (!outcome) co_return daw::fail("Project save worker failed: " + outcome.error());
  // The worker's value is itself a Result, the saved project as persistence returns it; that
  // project, not the argument, becomes the reply.
  daw::Result<project::Project> saved = std::move(outcome).value();
  if (!saved) co_return daw::fail(std::move(saved).error());
  co_return protocol::SaveProjectReply{std::move(saved).value()};
}

// The lambda moves the writer's shared_ptr in, keeping the folder and store alive while the worker
// runs. The folder and id checks run inside the worker, so they come back as ordinary failures and
// are not prefixed as worker failures.
Task<daw::Result<protocol::AutosaveWriteReply>> autosave_write_generation_body(
    project::Project project, std::uint64_t revision, std::shared_ptr<AutosaveWriter> writer,
    AppHandle& app) {
  auto job = app.async_runtime().blocking(
      [project = std::move(project), revision,
       writer = std::move(writer)]() -> daw::Result<protocol::AutosaveWriteReply> {
        if (!writer->folder) return daw::fail("autosave directory is unavailable");
        const std::string& id = project.extras.id;
        if (id.empty()) return daw::fail("autosave requires a project id");
        // Retention is read at write time, so a retention set by autosave_configure applies from
        // the next generation on.
        auto path = writer->store->write_generation(*writer->folder, id, project,
                                                    persistence::autosave_retention());
        if (!path) return daw::fail(std::move(path).error());
        // The revision is echoed unchanged, up to 18446744073709551615; the path is made valid
        // UTF-8 so it can go into the JSON reply.
        return protocol::AutosaveWriteReply{id, revision, daw::make_valid_utf8(path->native())};
      });
  auto outcome = co_await job;
  if (!outcome) co_return daw::fail("autosave worker failed: " + outcome.error());
  co_return std::move(outcome).value();
}

// The clamping to 1..20 happens in set_autosave_retention: 0 becomes 1 and 21 becomes 20.
daw::Status autosave_configure_body(std::uint64_t, std::uint64_t retention) {
  // The page keeps the autosave timer; the interval is only checked as an argument.
  persistence::set_autosave_retention(retention);
  return {};
}

daw::Status mark_clean_shutdown_body(AppHandle& app, std::string project_id) {
  auto folder = platform::resolve_autosave_dir(app);
  if (!folder) return daw::fail(std::move(folder).error());
  return persistence::write_clean_shutdown_marker(*folder, project_id);
}

daw::Result<std::vector<protocol::AutosaveEntry>> list_autosaves_body(AppHandle& app) {
  auto folder = platform::resolve_autosave_dir(app);
  if (!folder) return daw::fail(std::move(folder).error());
  return persistence::list_autosaves_in_dir(*folder);
}

daw::Result<protocol::LoadProjectResult> load_autosave_body(AppHandle& app,
                                                            std::string project_id,
                                                            std::optional<Inventory> inventory) {
  auto folder = platform::resolve_autosave_dir(app);
  if (!folder) return daw::fail(std::move(folder).error());
  // An absent inventory and an explicit null both load as with an empty device list.
  const Inventory devices = inventory.value_or(Inventory{});
  return persistence::load_autosave_project(*folder, project_id, devices);
}

daw::Status discard_autosave_body(AppHandle& app, std::string project_id) {
  auto folder = platform::resolve_autosave_dir(app);
  if (!folder) return daw::fail(std::move(folder).error());
  // The marker is forgotten only when the discard succeeded; it lives in the recovery folder, and
  // a failure to remove it is only logged, so it never changes the returned status.
  daw::Status discarded = persistence::discard_autosave_files(*folder, project_id);
  // With the autosave gone there is nothing left to recover: an earlier crash's marker goes.
  if (discarded) forget_recovery_marker(app, project_id);
  return discarded;
}

// Confirming a completed recovery is exactly a discard, marker removal included.
daw::Status confirm_recovery_completed_body(AppHandle& app, std::string project_id) {
  return discard_autosave_body(app, std::move(project_id));
}

daw::Result<protocol::RecoverySessionReply> begin_recovery_session_body(
    RecoverySessions& sessions, AppHandle& app, std::string project_id,
    std::optional<Inventory> inventory) {
  // A missing inventory reaches the sessions as an empty vector.
  return sessions.begin(app, std::move(project_id), std::move(inventory).value_or(Inventory{}));
}

daw::Status commit_recovery_body(RecoverySessions& sessions, AppHandle& app,
                                 std::string session_id, std::optional<std::string> target_path) {
  return sessions.commit(app, std::move(session_id), std::move(target_path));
}

daw::Status abort_recovery_body(RecoverySessions& sessions, AppHandle& app,
                                std::string session_id, bool discard_autosave_too) {
  return sessions.abort(app, std::move(session_id), discard_autosave_too);
}

}  // namespace korvanel::interface::project_files
