#pragma once

// The open crash-recovery sessions (managed state "state" of the recovery commands).
//
// begin: loads the project's newest usable autosave, silences the output (master gain 0, the
// transport's play state "silent") and sends "audio:status-changed" "loading", tests every
// plug-in slot of the project (recovery_test_load.h) with no lock held, sends one
// "recovery:plugin-failed" per failed slot in test order, and keeps the session under a new
// version-4 UUID until the page commits or aborts it. Several sessions may be open at once.
// commit / abort: take the session out, give the output back (master gain 1.0, play state
// "stopped", "audio:status-changed" "stopped"); commit forgets the project's crash marker,
// abort with discardAutosaveToo deletes the project's autosave files (a failure is logged
// and ignored). The commit's target path is not used.
//
// Without a running audio runtime (or with its lock poisoned) the tests use 48000 Hz and 512
// frames and no audio command is sent. When the host lock or this state's lock turns out
// poisoned after the output was silenced, the output is given back as at the end of a session
// and begin fails with "host state poisoned" / "recovery state poisoned". Locks are taken one
// at a time: the engine state twice, the host state, then the sessions; commit and abort take
// the sessions, then the engine state.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daw/core/poison_mutex.h"
#include "korvanel/infra/plugin/plugin_host_state.h"
#include "korvanel/interface/project_files/project_file_commands.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::recovery {

using dispatch::AppHandle;

struct RecoverySession {
  project::Project project;  // as the plug-in test left it
  std::string project_id;
  float restore_master_gain = 1.0f;
};

class RecoverySessionState final : public project_files::RecoverySessions {
 public:
  using SessionMap = std::map<std::string, RecoverySession>;

  RecoverySessionState(std::shared_ptr<runtime::AudioEngineState> audio,
                       std::shared_ptr<infra::plugin::PluginHostState> host_state);

  daw::Result<protocol::RecoverySessionReply> begin(AppHandle& app, std::string project_id,
                                                    project_files::Inventory inventory) override;
  daw::Status commit(AppHandle& app, std::string session_id,
                     std::optional<std::string> target_path) override;
  daw::Status abort(AppHandle& app, std::string session_id, bool discard_autosave_too) override;

  // The lock named "recovery state" over the open sessions.
  daw::PoisonMutex<SessionMap>& sessions() noexcept { return sessions_; }

 private:
  daw::Result<RecoverySession> end_session(AppHandle& app, const std::string& session_id);
  void silence_output();
  void restore_output(AppHandle& app, float master_gain);

  std::shared_ptr<runtime::AudioEngineState> audio_;
  std::shared_ptr<infra::plugin::PluginHostState> host_state_;
  daw::PoisonMutex<SessionMap> sessions_{"recovery state"};
};

}  // namespace korvanel::interface::recovery
