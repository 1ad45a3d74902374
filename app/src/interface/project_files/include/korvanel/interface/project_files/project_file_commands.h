#pragma once

// The page's project-file commands: saving, autosave generations and crash recovery.
//   save_project {path, project}                       async -> {"project": compact project}
//   autosave_write_generation {project, revision}      async -> AutosaveWriteReply
//   autosave_configure {intervalSeconds, retention}          -> null (retention clamped 1..20)
//   autosave_mark_clean_shutdown {projectId}                 -> null
//   list_autosaves {}                                        -> [AutosaveEntry]
//   load_autosave {projectId, inventory?}                    -> LoadProjectResult
//   discard_autosave {projectId}                             -> null
//   confirm_recovery_completed {projectId}                   -> null
//   begin_recovery_session {projectId, inventory?}           -> the session reply
//   commit_recovery {sessionId, targetPath?}                 -> null
//   abort_recovery {sessionId, discardAutosaveToo}           -> null
// Every synchronous command resolves (and creates) the autosave folder on each call; the
// generation write uses the folder resolved at start-up (AutosaveWriter).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/protocol/project_file_records.h"
#include "korvanel/protocol/project_load_records.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/persistence/autosave_store.h"
#include "korvanel/project/project.h"

namespace korvanel::interface::project_files {

using dispatch::AppHandle;
using dispatch::Task;
using Inventory = std::vector<protocol::ProjectMigrationDevice>;

// Managed state "writer": the autosave folder as resolved at start-up (none when that failed)
// and the store that writes generations.
struct AutosaveWriter {
  std::optional<std::filesystem::path> folder;
  std::shared_ptr<persistence::AutosaveStore> store;
};

// The set-up hook's autosave step: resolves the folder, logging
// "[autosave] resolve path failed: {error}" and going on without one when that fails.
std::shared_ptr<AutosaveWriter> make_autosave_writer(const AppHandle& app);

// Managed state "state": the recovery sessions. The recovery subsystem implements it over the
// audio engine and the plug-in host it holds.
class RecoverySessions {
 public:
  virtual ~RecoverySessions() = default;
  virtual daw::Result<protocol::RecoverySessionReply> begin(AppHandle& app,
                                                            std::string project_id,
                                                            Inventory inventory) = 0;
  virtual daw::Status commit(AppHandle& app, std::string session_id,
                             std::optional<std::string> target_path) = 0;
  virtual daw::Status abort(AppHandle& app, std::string session_id,
                            bool discard_autosave_too) = 0;
};

Task<daw::Result<protocol::SaveProjectReply>> save_project_body(std::string path,
                                                                project::Project project,
                                                                AppHandle& app);
Task<daw::Result<protocol::AutosaveWriteReply>> autosave_write_generation_body(
    project::Project project, std::uint64_t revision, std::shared_ptr<AutosaveWriter> writer,
    AppHandle& app);
daw::Status autosave_configure_body(std::uint64_t interval_seconds, std::uint64_t retention);
daw::Status mark_clean_shutdown_body(AppHandle& app, std::string project_id);
daw::Result<std::vector<protocol::AutosaveEntry>> list_autosaves_body(AppHandle& app);
daw::Result<protocol::LoadProjectResult> load_autosave_body(AppHandle& app,
                                                            std::string project_id,
                                                            std::optional<Inventory> inventory);
daw::Status discard_autosave_body(AppHandle& app, std::string project_id);
daw::Status confirm_recovery_completed_body(AppHandle& app, std::string project_id);
daw::Result<protocol::RecoverySessionReply> begin_recovery_session_body(
    RecoverySessions& sessions, AppHandle& app, std::string project_id,
    std::optional<Inventory> inventory);
daw::Status commit_recovery_body(RecoverySessions& sessions, AppHandle& app,
                                 std::string session_id, std::optional<std::string> target_path);
daw::Status abort_recovery_body(RecoverySessions& sessions, AppHandle& app,
                                std::string session_id, bool discard_autosave_too);

namespace detail {
using dispatch::app;
using dispatch::arg;
using dispatch::async_command;
using dispatch::optional_arg;
using dispatch::shared_state;
using dispatch::state;
using dispatch::sync_command;
}  // namespace detail

inline constexpr auto kSaveProject =
    detail::async_command("save_project", &save_project_body, detail::arg<std::string>("path"),
                          detail::arg<project::Project>("project"), detail::app());
inline constexpr auto kAutosaveWriteGeneration = detail::async_command(
    "autosave_write_generation", &autosave_write_generation_body,
    detail::arg<project::Project>("project"), detail::arg<std::uint64_t>("revision"),
    detail::shared_state<AutosaveWriter>("writer"), detail::app());
inline constexpr auto kAutosaveConfigure = detail::sync_command(
    "autosave_configure", &autosave_configure_body, detail::arg<std::uint64_t>("intervalSeconds"),
    detail::arg<std::uint64_t>("retention"));
inline constexpr auto kAutosaveMarkCleanShutdown =
    detail::sync_command("autosave_mark_clean_shutdown", &mark_clean_shutdown_body,
                         detail::app(), detail::arg<std::string>("projectId"));
inline constexpr auto kListAutosaves =
    detail::sync_command("list_autosaves", &list_autosaves_body, detail::app());
inline constexpr auto kLoadAutosave = detail::sync_command(
    "load_autosave", &load_autosave_body, detail::app(), detail::arg<std::string>("projectId"),
    detail::optional_arg<Inventory>("inventory"));
inline constexpr auto kDiscardAutosave =
    detail::sync_command("discard_autosave", &discard_autosave_body, detail::app(),
                         detail::arg<std::string>("projectId"));
inline constexpr auto kConfirmRecoveryCompleted =
    detail::sync_command("confirm_recovery_completed", &confirm_recovery_completed_body,
                         detail::app(), detail::arg<std::string>("projectId"));
inline constexpr auto kBeginRecoverySession = detail::sync_command(
    "begin_recovery_session", &begin_recovery_session_body,
    detail::state<RecoverySessions>("state"), detail::app(),
    detail::arg<std::string>("projectId"), detail::optional_arg<Inventory>("inventory"));
inline constexpr auto kCommitRecovery = detail::sync_command(
    "commit_recovery", &commit_recovery_body, detail::state<RecoverySessions>("state"),
    detail::app(), detail::arg<std::string>("sessionId"),
    detail::optional_arg<std::string>("targetPath"));
inline constexpr auto kAbortRecovery = detail::sync_command(
    "abort_recovery", &abort_recovery_body, detail::state<RecoverySessions>("state"),
    detail::app(), detail::arg<std::string>("sessionId"),
    detail::arg<bool>("discardAutosaveToo"));

}  // namespace korvanel::interface::project_files
