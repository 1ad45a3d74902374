/*
 * Runs clip edits on the blocking pool one at a time per clip id. Each job draws a turn for its
 * clip when it is created and waits until that turn is served, so jobs waiting for a busy clip
 * hold no blocking worker. The turn is moved into the blocking closure and destroyed when the
 * closure ends, even by an exception, which hands the clip to the next ticket.
 */
#include "korvanel/interface/dispatch/completion_jobs.h"

#include <coroutine>

namespace korvanel::interface::dispatch {
namespace {

// The turn is drawn by the caller at call time, so turn order follows call order even though this
// lazy task only runs when awaited.
Task<daw::Status> run_in_turn(AsyncRuntime& runtime, std::string_view failure_prefix,
                              std::unique_ptr<ClipTurn> turn,
                              UniqueFunction<daw::Status()> apply) {
  TurnServed served(runtime, *turn);
  // Suspends here until the ticket is served.
  co_await served;
  auto job = run_blocking_job<daw::Status>(
      runtime, failure_prefix,
      [turn = std::move(turn), apply = std::move(apply)]() mutable {
        // Holding the turn in a local releases it as soon as apply returns or throws, before the
        // result reaches the awaiter.
        const std::unique_ptr<ClipTurn> held = std::move(turn);
        return apply();
      });
  co_return co_await std::move(job);
}

}  // namespace

Task<daw::Status> await_clip_shape_job(AsyncRuntime& runtime, ClipTurnLock& turns,
                                       std::string_view clip_id,
                                       UniqueFunction<daw::Status()> apply) {
  return run_in_turn(runtime, kClipShapeJobFailure, turns.take_turn(clip_id), std::move(apply));
}

Task<daw::Status> await_clip_placement_job(AsyncRuntime& runtime, ClipTurnLock& turns,
                                           std::string_view clip_id,
                                           UniqueFunction<daw::Status()> apply) {
  return run_in_turn(runtime, kClipPlacementJobFailure, turns.take_turn(clip_id),
                     std::move(apply));
}

void start_clip_job(AsyncRuntime& runtime, ClipTurnLock& turns, std::string_view clip_id,
                    UniqueFunction<void()> job) {
  std::unique_ptr<ClipTurn> turn = turns.take_turn(clip_id);
  ClipTurn& served = *turn;
  // `served` is taken before `turn` is moved into the callback, because the callback may run
  // inside this very call if the ticket is already being served.
  served.when_served([&runtime, turn = std::move(turn), job = std::move(job)]() mutable {
    runtime.post_blocking([turn = std::move(turn), job = std::move(job)]() mutable {
      const std::unique_ptr<ClipTurn> held = std::move(turn);
      try {
        job();
      } catch (...) {
        // The job's own runner reports what it must; the turn still goes to the next job.
      }
    });
  });
}

}  // namespace korvanel::interface::dispatch
