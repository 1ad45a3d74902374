#pragma once

// The two asynchronous commands that change the mirror and carry the change to the running
// engine:
//   project_mirror_apply_delta {batch}                                   -> MirrorApplyReply
//   project_mirror_install_snapshot {protocolVersion?, projectSessionId, revision, project}
//                                                                        -> MirrorApplyReply
// After the locked step (mirror_apply_outcome.h) the engine side runs in four steps, each
// only when the one before succeeded: the runtime patch sent to the engine thread and its
// answer awaited on a blocking worker for at most 2 s; the live clip placement updates, then
// the shape updates, one clip job at a time in the process's clip order; the strip push as
// one audio batch command. A failure after the commit answers its text and leaves the mirror
// committed; the same batch sent again is re-acknowledged and carried out again.
//
// Order across commands: each command takes an engine turn under the mirror lock, at its
// commit or swap, and runs its engine side when that turn is served, so an older full compile
// never lands after a newer patch. Waiting for a turn suspends the task; it holds no thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/dispatch/completion_jobs.h"
#include "korvanel/mirror/delta_batch.h"
#include "korvanel/mirror/mirror_apply_outcome.h"
#include "korvanel/project/project.h"
#include "korvanel/protocol/audio_clip_records.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"

namespace korvanel::interface::mirror_commands {

// The live clip jobs the engine side runs, one awaited at a time.
class LiveClipUpdates {
 public:
  virtual ~LiveClipUpdates() = default;
  virtual dispatch::Task<daw::Status> update_placement(
      protocol::UpdateAudioClipPlacementInput input) = 0;
  virtual dispatch::Task<daw::Status> update_shape(protocol::UpdateAudioClipShapeInput input) = 0;
};

// The clip jobs of the live clip commands, in the process-wide clip order.
std::unique_ptr<LiveClipUpdates> clip_job_updates(dispatch::AsyncRuntime& runtime,
                                                  runtime::AudioEngineState audio);

// What the engine side needs besides the outcome.
struct MirrorEngineSide {
  runtime::Engine& engine;
  runtime::AudioEngineState& audio;
  dispatch::AsyncRuntime& runtime;
  LiveClipUpdates& clips;
};

// The process's order of mirror engine sides; a command takes its turn under the mirror lock.
dispatch::ClipTurnLock& mirror_engine_turns();
std::unique_ptr<dispatch::ClipTurn> take_mirror_engine_turn();

// The four engine-side steps of one outcome; the first failure is the answer.
dispatch::Task<daw::Status> carry_outcome_to_engine(mirror::MirrorApplyOutcome& outcome,
                                                    MirrorEngineSide side);

// The whole commands, with the clip jobs the caller chooses.
dispatch::Task<daw::Result<mirror::MirrorApplyReply>> apply_delta_to_engine(
    mirror::ProjectDeltaBatch batch, mirror::ProjectMirrorState& state, MirrorEngineSide side);
dispatch::Task<daw::Result<mirror::MirrorApplyReply>> install_snapshot_to_engine(
    std::optional<std::uint32_t> protocol_version, std::string project_session_id,
    std::uint64_t revision, project::Project project, mirror::ProjectMirrorState& state,
    MirrorEngineSide side);

dispatch::Task<daw::Result<mirror::MirrorApplyReply>> project_mirror_apply_delta_body(
    mirror::ProjectDeltaBatch batch, mirror::ProjectMirrorState& state, runtime::Engine& engine,
    runtime::AudioEngineState& audio, dispatch::AppHandle& app);
dispatch::Task<daw::Result<mirror::MirrorApplyReply>> project_mirror_install_snapshot_body(
    std::optional<std::uint32_t> protocol_version, std::string project_session_id,
    std::uint64_t revision, project::Project project, mirror::ProjectMirrorState& state,
    runtime::Engine& engine, runtime::AudioEngineState& audio, dispatch::AppHandle& app);

inline constexpr auto kProjectMirrorApplyDelta =
    dispatch::async_command("project_mirror_apply_delta", &project_mirror_apply_delta_body,
                            dispatch::arg<mirror::ProjectDeltaBatch>("batch"),
                            dispatch::state<mirror::ProjectMirrorState>("state"),
                            dispatch::state<runtime::Engine>("engine"),
                            dispatch::state<runtime::AudioEngineState>("audio"), dispatch::app());
inline constexpr auto kProjectMirrorInstallSnapshot = dispatch::async_command(
    "project_mirror_install_snapshot", &project_mirror_install_snapshot_body,
    dispatch::optional_arg<std::uint32_t>("protocolVersion"),
    dispatch::arg<std::string>("projectSessionId"), dispatch::arg<std::uint64_t>("revision"),
    dispatch::arg<project::Project>("project"),
    dispatch::state<mirror::ProjectMirrorState>("state"),
    dispatch::state<runtime::Engine>("engine"), dispatch::state<runtime::AudioEngineState>("audio"),
    dispatch::app());

}  // namespace korvanel::interface::mirror_commands
