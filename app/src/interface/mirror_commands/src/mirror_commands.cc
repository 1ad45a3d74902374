/*
 * Carries out the two mirror commands. Each body builds clip jobs bound to the app's async
 * runtime. The locked mirror step (batch apply or snapshot install) runs synchronously and takes
 * an engine turn through a callback. The returned task then waits for that turn to be served and
 * runs carry_outcome_to_engine. Those four steps are each awaited in order, and the first failure
 * becomes the answer. Every turn comes from one never-destroyed lock under one key, so engine
 * sides run in the order their turns were taken.
 */
#include "korvanel/interface/mirror_commands/mirror_commands.h"

#include <utility>
#include <variant>

#include "korvanel/interface/clip_jobs/clip_registration_jobs.h"
#include "korvanel/interface/dispatch/clip_operation_lock.h"
#include "korvanel/interface/mirror_commands/mirror_runtime_apply.h"

namespace korvanel::interface::mirror_commands {
namespace {

using dispatch::Task;
using mirror::MirrorApplyReply;

// The key of the one queue of mirror engine sides.
constexpr std::string_view kEngineSideKey = "project mirror";

// Sends every clip job through dispatch::process_clip_operation_lock(), so mirror clip updates
// queue with the other clip commands of the process.
class ClipJobUpdates final : public LiveClipUpdates {
 public:
  ClipJobUpdates(dispatch::AsyncRuntime& runtime, runtime::AudioEngineState audio)
      : runtime_(runtime), audio_(std::move(audio)) {}

  Task<daw::Status> update_placement(protocol::UpdateAudioClipPlacementInput input) override {
    return clip_jobs::update_audio_clip_placement_task(
        runtime_, dispatch::process_clip_operation_lock(), audio_, std::move(input));
  }
  Task<daw::Status> update_shape(protocol::UpdateAudioClipShapeInput input) override {
    return clip_jobs::update_audio_clip_shape_task(
        runtime_, dispatch::process_clip_operation_lock(), audio_, std::move(input));
  }

 private:
  dispatch::AsyncRuntime& runtime_;
  runtime::AudioEngineState audio_;
};

// Runs the engine side once the command's turn is served; the turn ends with the coroutine.
Task<daw::Result<MirrorApplyReply>> engine_side_in_turn(
    daw::Result<mirror::MirrorApplyOutcome> outcome, std::unique_ptr<dispatch::ClipTurn> turn,
    MirrorEngineSide side) {
  // A failed mirror step returns its error at once. No engine step runs, and any turn taken is
  // released as the coroutine frame ends.
  if (!outcome) co_return daw::fail(std::move(outcome).error());
  // A null turn means the callback never ran, and the engine side starts without waiting.
  if (turn) {
    dispatch::TurnServed served(side.runtime, *turn);
    co_await served;
  }
  // The outcome is passed by reference: the patch and clip inputs are moved out of it, while the
  // reply stays for the last line.
  auto carried_task = carry_outcome_to_engine(*outcome, side);
  daw::Status carried = co_await std::move(carried_task);
  if (!carried) co_return daw::fail(std::move(carried).error());
  // The reply from the locked step is answered only after all four engine steps succeed; otherwise
  // the mirror stays committed and the step's error is the answer.
  co_return std::move(outcome->reply);
}

}  // namespace

std::unique_ptr<LiveClipUpdates> clip_job_updates(dispatch::AsyncRuntime& runtime,
                                                  runtime::AudioEngineState audio) {
  return std::make_unique<ClipJobUpdates>(runtime, std::move(audio));
}

// This lock is separate from dispatch::process_clip_operation_lock(), so engine turns and the clip
// jobs run inside them are ordered in different queues.
dispatch::ClipTurnLock& mirror_engine_turns() {
  // Never destroyed: a task may still release its turn while the process ends.
  static auto* const turns = new dispatch::ClipOperationLock();
  return *turns;
}

// Every turn uses the same key, so all mirror engine sides form one queue.
std::unique_ptr<dispatch::ClipTurn> take_mirror_engine_turn() {
  return mirror_engine_turns().take_turn(kEngineSideKey);
}

Task<daw::Status> carry_outcome_to_engine(mirror::MirrorApplyOutcome& outcome,
                                          MirrorEngineSide side) {
  // A missing patch or a NoChange patch skips both the send and the wait.
  if (outcome.runtime_patch &&
      !std::holds_alternative<mirror::runtime_patch::NoChange>(*outcome.runtime_patch)) {
    auto sent = side.engine.send_mirror_runtime_patch(std::move(*outcome.runtime_patch));
    // Clears the optional so the outcome never holds a moved-from patch.
    outcome.runtime_patch.reset();
    // If the send fails, its error is the answer and no clip or strip step runs.
    if (!sent) co_return daw::fail(std::move(sent).error());
    // The receiver moves into the job, which blocks a worker rather than this task, for at most
    // kMirrorRuntimeApplyLimit.
    auto wait = dispatch::await_mirror_runtime_job(
        side.runtime, [receiver = std::move(sent).value()]() mutable -> daw::Status {
          return mirror_runtime_apply_job(receiver);
        });
    daw::Status answered = co_await std::move(wait);
    if (!answered) co_return answered;
  }
  // Each placement job is awaited before the next one starts, and its input is moved out of the
  // outcome.
  for (protocol::UpdateAudioClipPlacementInput& placement : outcome.placement_updates) {
    auto job = side.clips.update_placement(std::move(placement));
    daw::Status done = co_await std::move(job);
    if (!done) co_return done;
  }
  // Shape jobs start only after every placement job has succeeded.
  for (protocol::UpdateAudioClipShapeInput& shape : outcome.shape_updates) {
    auto job = side.clips.update_shape(std::move(shape));
    daw::Status done = co_await std::move(job);
    if (!done) co_return done;
  }
  // The strip push runs last and synchronously; its status becomes the task's result.
  co_return apply_mirror_change_to_runtime(outcome.mixer_projection, outcome.master_strip_update,
                                           outcome.track_strip_updates, side.audio);
}

Task<daw::Result<MirrorApplyReply>> apply_delta_to_engine(mirror::ProjectDeltaBatch batch,
                                                          mirror::ProjectMirrorState& state,
                                                          MirrorEngineSide side) {
  std::unique_ptr<dispatch::ClipTurn> turn;
  // The callback captures `turn` by reference. This is sound because the mirror step returns a
  // plain Result and finishes before `turn` is moved on.
  auto outcome =
      mirror::apply_mirror_delta_batch(state, batch, [&turn] { turn = take_mirror_engine_turn(); });
  return engine_side_in_turn(std::move(outcome), std::move(turn), side);
}

Task<daw::Result<MirrorApplyReply>> install_snapshot_to_engine(
    std::optional<std::uint32_t> protocol_version, std::string project_session_id,
    std::uint64_t revision, project::Project project, mirror::ProjectMirrorState& state,
    MirrorEngineSide side) {
  // An absent protocolVersion counts as 0 and is checked like any other value, so a request
  // without it gets the mismatch reply.
  const std::uint32_t version = protocol_version.value_or(0);
  if (version != mirror::kMirrorProtocolVersion) {
    // The mismatch is a successful reply, not an error, and is built without touching the mirror
    // or taking a turn. The function itself is not a coroutine, so a coroutine lambda is needed to
    // produce a ready Task.
    auto mismatch = [](std::uint32_t received) -> Task<daw::Result<MirrorApplyReply>> {
      co_return MirrorApplyReply{
          mirror::MirrorProtocolMismatch{mirror::kMirrorProtocolVersion, received}};
    };
    return mismatch(version);
  }
  std::unique_ptr<dispatch::ClipTurn> turn;
  auto outcome = mirror::install_mirror_snapshot(state, std::move(project_session_id), revision,
                                                 std::move(project),
                                                 [&turn] { turn = take_mirror_engine_turn(); });
  return engine_side_in_turn(std::move(outcome), std::move(turn), side);
}

Task<daw::Result<MirrorApplyReply>> project_mirror_apply_delta_body(
    mirror::ProjectDeltaBatch batch, mirror::ProjectMirrorState& state, runtime::Engine& engine,
    runtime::AudioEngineState& audio, dispatch::AppHandle& app) {
  // `clips` lives in this coroutine's frame, and the side refers to it by reference. That is why
  // the body awaits the task instead of returning it, which would destroy the clip jobs while the
  // task still uses them.
  const std::unique_ptr<LiveClipUpdates> clips = clip_job_updates(app.async_runtime(), audio);
  auto applied =
      apply_delta_to_engine(std::move(batch), state, {engine, audio, app.async_runtime(), *clips});
  co_return co_await std::move(applied);
}

Task<daw::Result<MirrorApplyReply>> project_mirror_install_snapshot_body(
    std::optional<std::uint32_t> protocol_version, std::string project_session_id,
    std::uint64_t revision, project::Project project, mirror::ProjectMirrorState& state,
    runtime::Engine& engine, runtime::AudioEngineState& audio, dispatch::AppHandle& app) {
  // Awaited here for the same reason as the delta body: the side refers to `clips`.
  const std::unique_ptr<LiveClipUpdates> clips = clip_job_updates(app.async_runtime(), audio);
  auto installed = install_snapshot_to_engine(protocol_version, std::move(project_session_id),
                                              revision, std::move(project), state,
                                              {engine, audio, app.async_runtime(), *clips});
  co_return co_await std::move(installed);
}

}  // namespace korvanel::interface::mirror_commands
