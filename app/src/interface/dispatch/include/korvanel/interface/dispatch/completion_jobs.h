#pragma once

// The shared completion jobs of asynchronous commands. Each hands one closure to the
// blocking workers and awaits it without holding the task's thread; the closure's own result
// passes through, and a closure that throws gives the job's failure text followed by the
// runtime's description ("engine command completion task failed: task 3 panicked ...").
//
// The closures are what block: waiting on the engine's one-shot answer, on a plug-in state
// reply, or applying one live clip update.

#include <coroutine>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/dispatch/frame_texts.h"
#include "korvanel/interface/dispatch/task.h"
#include "korvanel/interface/dispatch/unique_function.h"

namespace korvanel::interface::dispatch {

// Keeps the jobs of one clip in the order in which their turns were taken; jobs of
// different clips do not wait for each other.
class ClipTurn {
 public:
  virtual ~ClipTurn() = default;  // releases the turn: the clip's next job may run
  // Calls `start` once this turn is being served: at once when it already is, else on the
  // thread that releases the turn before it. Called at most once per turn.
  virtual void when_served(UniqueFunction<void()> start) = 0;
};

class ClipTurnLock {
 public:
  virtual ~ClipTurnLock() = default;
  // Takes the next turn of `clip_id`; never blocks.
  virtual std::unique_ptr<ClipTurn> take_turn(std::string_view clip_id) = 0;
};

// `co_await TurnServed(runtime, turn)` suspends the calling task until the turn is served,
// then continues it on a task thread; no thread waits meanwhile.
class TurnServed {
 public:
  TurnServed(AsyncRuntime& runtime, ClipTurn& turn) : runtime_(runtime), turn_(turn) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> task) {
    turn_.when_served([runtime = &runtime_, task] { runtime->resume_on_task_thread(task); });
  }
  void await_resume() const noexcept {}

 private:
  AsyncRuntime& runtime_;
  ClipTurn& turn_;
};

inline Task<daw::Status> await_engine_command_job(AsyncRuntime& runtime,
                                                  UniqueFunction<daw::Status()> wait_for_engine) {
  return run_blocking_job(runtime, kEngineCommandJobFailure, std::move(wait_for_engine));
}

// The engine's answer to a write-lock replacement, a record rather than a status.
template <typename WriteLockReply>
Task<daw::Result<WriteLockReply>> await_write_lock_apply_job(
    AsyncRuntime& runtime, UniqueFunction<daw::Result<WriteLockReply>()> wait_for_engine) {
  return run_blocking_job(runtime, kWriteLockApplyJobFailure, std::move(wait_for_engine));
}

template <typename StateReply>
Task<daw::Result<StateReply>> await_plugin_state_job(
    AsyncRuntime& runtime, UniqueFunction<daw::Result<StateReply>()> wait_for_reply) {
  return run_blocking_job(runtime, kPluginStateJobFailure, std::move(wait_for_reply));
}

inline Task<daw::Status> await_mirror_runtime_job(AsyncRuntime& runtime,
                                                  UniqueFunction<daw::Status()> wait_for_engine) {
  return run_blocking_job(runtime, kMirrorRuntimeJobFailure, std::move(wait_for_engine));
}

// The clip jobs take their turn when they are called, hand the closure to a blocking worker
// once the turn is served (no worker waits for a turn, so waiting jobs cannot starve the
// pool), and release the turn when the closure ends, also when it throws.
Task<daw::Status> await_clip_shape_job(AsyncRuntime& runtime, ClipTurnLock& turns,
                                       std::string_view clip_id,
                                       UniqueFunction<daw::Status()> apply);
Task<daw::Status> await_clip_placement_job(AsyncRuntime& runtime, ClipTurnLock& turns,
                                           std::string_view clip_id,
                                           UniqueFunction<daw::Status()> apply);

// A clip job whose command has already answered (registration, unregistration): the turn
// is taken now, `job` runs on a blocking worker once the turn is served, and the turn is
// released when it ends, also when it throws (the failure is then swallowed).
void start_clip_job(AsyncRuntime& runtime, ClipTurnLock& turns, std::string_view clip_id,
                    UniqueFunction<void()> job);

}  // namespace korvanel::interface::dispatch
